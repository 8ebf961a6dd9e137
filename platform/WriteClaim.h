#pragma once

#include "platform/FileItem.h"

#include <memory>

// The uploads of this process, one per file at a time: a claim names a file
// by its canonical path (every link followed), so two names for one file are
// one claim. Dropping the claim releases it.
class WriteClaim {
public:
    // None while another claim on the same file is held.
    static std::unique_ptr<WriteClaim> Take(const FileItem& item);
    ~WriteClaim();
    WriteClaim(const WriteClaim&) = delete;
    WriteClaim& operator=(const WriteClaim&) = delete;

private:
    explicit WriteClaim(QString key) : mKey(std::move(key)) {}
    QString mKey;
};
