// Captures the engine's levelled lines (debug lines on) for the length of a test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/src/shell/output.h"

class LogCapture {
public:
    // With debug off it holds only what a user sees.
    explicit LogCapture(bool debug = true)
        : file_(open_memstream(&buf_, &len_)), prev_(g_fp), prev_debug_(g_CoreEnableDebugMessage) {
        g_fp = file_;
        g_CoreEnableDebugMessage = debug ? 1 : 0;
    }
    ~LogCapture() {
        g_fp = prev_;
        g_CoreEnableDebugMessage = prev_debug_;
        if (file_) std::fclose(file_);
        std::free(buf_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::string text() const {
        std::fflush(file_);
        return std::string(buf_ ? buf_ : "", len_);
    }
    bool has(const std::string &line) const { return text().find(line) != std::string::npos; }

private:
    char *buf_ = nullptr;
    size_t len_ = 0;
    FILE *file_;
    FILE *prev_;
    int prev_debug_;
};

// What a user sees: the captured lines without the debug ones.
class Screen : public LogCapture {
public:
    Screen() : LogCapture(false) {}
};
