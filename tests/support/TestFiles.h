// The tests' shared helpers for files and processes: a temporary folder, whole-file reads
// and writes, shell quoting, the escaping of texts in dumps, and running a command or the
// program itself.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <vector>

namespace sheetrun::test {

// A fresh directory, removed with everything in it at the end of the test.
class tTempDir {
public:
    tTempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "sheetrun-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        Path_ = pattern;
    }
    ~tTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(Path_, ec);
    }
    tTempDir(const tTempDir&) = delete;
    tTempDir& operator=(const tTempDir&) = delete;

    const std::string& Path() const { return Path_; }
    std::string operator/(const std::string& name) const { return Path_ + "/" + name; }

private:
    std::string Path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "same" for equal byte strings, else their lengths and the first offset where they differ:
// what a failed comparison of two large files should say instead of printing both.
inline std::string ByteDifference(std::string_view a, std::string_view b) {
    if (a == b) {
        return "same";
    }
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at byte " + std::to_string(at);
}

// Single quotes for the shell.
inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// A text as the dumps of the independent readers (tests/tools/) write it on one line:
// backslash, tab, CR and LF as \\, \t, \r, \n, other control characters as \xHH.
// A test parameter's name as GoogleTest accepts it: a file name with every character other
// than a letter or digit made '_'.
inline std::string ParamName(std::string name) {
    for (char& c : name) {
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) {
            c = '_';
        }
    }
    return name;
}

// All the regular files of a folder, by name, in name order.
inline std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string Escape(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

struct tRunResult {
    int Status = -1; // the exit status; -1 when the command did not end normally
    std::string Out;
};

// Runs a shell command and collects its standard output and exit status; its standard error
// goes to the test's.
inline tRunResult RunCommand(const std::string& command) {
    tRunResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed");
    }
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.Out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The same in dir.
inline tRunResult RunShell(const std::string& dir, const std::string& command) {
    return RunCommand("cd " + Quote(dir) + " && " + command);
}

// Runs the program in dir with the arguments, under the locale given (LC_ALL).
inline tRunResult RunProgram(const std::string& dir, const std::vector<std::string>& args,
                             const std::string& locale = "C") {
    std::string command =
        "env -u LANG -u LC_NUMERIC LC_ALL=" + Quote(locale) + " " + Quote(SHEETRUN_BINARY);
    for (const auto& arg : args) {
        command += " " + Quote(arg);
    }
    return RunShell(dir, command);
}

} // namespace sheetrun::test
