#!/usr/bin/env bash
# Makes docs/window.png and docs/sessions.png: the window on a virtual X
# screen (Xvfb) with a real client's session (Python's ftplib) in its log, and
# View > Sessions with two connected clients. Needs xvfb, xauth and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target window_screenshot
xvfb-run --auto-servernum --server-args="-screen 0 1024x700x24" \
  env QT_QPA_PLATFORM=xcb build/tools/window_screenshot docs/window.png docs/sessions.png
echo "wrote docs/window.png and docs/sessions.png"
