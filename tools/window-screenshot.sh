#!/usr/bin/env bash
# Makes docs/window.png: the window on a virtual X screen (Xvfb) with a real
# client's session (Python's ftplib) in its log. Needs xvfb, xauth and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target window_screenshot
xvfb-run --auto-servernum --server-args="-screen 0 1024x700x24" \
  env QT_QPA_PLATFORM=xcb build/tools/window_screenshot docs/window.png
echo "wrote docs/window.png"
