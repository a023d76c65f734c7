// Where the run's own texts go: standard output or error, a file appended to, or (in tests) a
// string. C stdio underneath rather than the stream library: the streams' start-up alone was a
// tenth of a small run's work.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace sheetrun {

class tTextOut {
public:
    tTextOut() = default;
    tTextOut(const tTextOut&) = delete;
    tTextOut& operator=(const tTextOut&) = delete;
    virtual ~tTextOut() = default;

    virtual void Write(std::string_view text) = 0;
    // What was written is handed on now (to the file, the terminal, the reading program).
    virtual void Flush() {}
};

// A stdio file: a standard stream, or a file this object opened and closes.
class tFileOut final : public tTextOut {
public:
    // owned: closed with this object (not for stdout or stderr).
    explicit tFileOut(std::FILE* file, bool owned = false) : File_(file), Owned_(owned) {}
    ~tFileOut() override;
    // A file appended to in binary mode; nullptr when it cannot be opened.
    static std::unique_ptr<tFileOut> Append(const char* path);

    void Write(std::string_view text) override;
    void Flush() override;

private:
    std::FILE* File_;
    bool Owned_;
};

// Kept in memory, for tests and for a caller that wants the text.
class tStringOut final : public tTextOut {
public:
    void Write(std::string_view text) override { Text_ += text; }
    const std::string& Text() const { return Text_; }

private:
    std::string Text_;
};

} // namespace sheetrun
