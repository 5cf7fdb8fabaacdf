// A fixture for the scene language tests: scene files in a temporary folder found through the
// library path, a parser of their own for each scene file, both console streams captured, and
// fatal errors caught as their exit status.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/options.h"  // the case mode constants
#include "base/report.h"
#include "language/parser.h"
#include "language/symbols.h"
#include "language/tokenizer.h"
#include "language/tokens.h"
#include "render/frame.h"
#include "support/e2e.h"

namespace zeltra::test {

class LanguageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings.library_paths = {dir.path().string()};
        out_ = std::tmpfile();
        err_ = std::tmpfile();
        set_console_streams(out_, err_);
    }
    void TearDown() override {
        if (parser_) close_scene_file(*parser_);
        parser_.reset();
        scene_ = ParsedScene{};
        set_console_streams(nullptr, nullptr);
        std::fclose(out_);
        std::fclose(err_);
    }

    // Writes the scene and opens it as the scene file of a new parser made from the settings.
    void open(const std::string& source, const std::string& name = "scene.zel") {
        dir.write(name, source);
        open_named(name);
    }
    // A new parser made from the settings, with the named file opened as its scene file.
    void open_named(const std::string& name) {
        settings.input_file_name = name;
        scene_ = ParsedScene{};
        parser_ = std::make_unique<Parser>(settings);
        open_scene_file(*parser_);
    }

    // The parser of the last open().
    Parser& parser() { return *parser_; }

    // Parses the open scene file; frame() is then the scene it built.
    void read_scene() { scene_ = parse_scene(parser()); }
    const ParsedScene& scene() const { return scene_; }
    // The scene built by the last read_scene(), or the one still being built.
    Frame& frame() { return scene_.frame ? *scene_.frame : *parser().frame; }

    // Runs the code; returns the exit status it ended with, or -1 when it returned normally.
    template <class F>
    static int exit_status(F&& code) {
        try {
            code();
        } catch (const FatalExit& exit) {
            return exit.status;
        }
        return -1;
    }

    std::string err() { return read_all(err_); }
    std::string out() { return read_all(out_); }

    TempDir dir;
    // What the next parser is made from; the library path is the test's folder.
    ParseSettings settings;

  private:
    static std::string read_all(std::FILE* file) {
        std::fflush(file);
        const long end = std::ftell(file);
        std::string text(static_cast<std::size_t>(end), '\0');
        std::rewind(file);
        const std::size_t got = std::fread(text.data(), 1, text.size(), file);
        text.resize(got);
        std::fseek(file, 0, SEEK_END);
        return text;
    }
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    std::unique_ptr<Parser> parser_;
    ParsedScene scene_;
};

// The current token as a short word: numbers by value, strings in quotes, undeclared names
// with a leading '?', everything else by its message text.
inline std::string describe(const Token& token) {
    if (token.id == TOKEN_FLOAT) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", token.value);
        return text;
    }
    // Built by appending: GCC 12 warns falsely about "literal" + std::string here.
    if (token.id == TOKEN_STRING) return std::string(1, '"').append(token.text).append(1, '"');
    if (token.id == TOKEN_UNDECLARED_ID) return std::string(1, '?').append(token.text);
    return token_text(token.id);
}

// Every token up to the end of the scene, described and joined by blanks.
inline std::string scan_all(Parser& p) {
    std::string words;
    for (next_token(p); p.token.id != TOKEN_END_OF_FILE; next_token(p)) {
        if (!words.empty()) words += ' ';
        words += describe(p.token);
    }
    return words;
}

}  // namespace zeltra::test
