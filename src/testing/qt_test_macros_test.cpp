// No source under src/ or bench/ uses one of Qt's QTest check or wait macros.
//
// Every test here is a GoogleTest test. Qt's macros report to Qt's test
// logger, which GoogleTest does not read, and then return from the test body:
// GoogleTest records a pass for a check that failed or a wait that ran out.
// Tests check with GoogleTest's assertions and wait with
// src/testing/wait_until.h inside ASSERT_TRUE.
//
// The sources are read as the compiler reads them: comments, string and
// character literals (raw ones too) say nothing, and everything else does.
// A macro's name anywhere in the code is a use: called with its "(" on the
// same line or a later one, or named by a #define that makes an alias of it.
// ORVIX_QT_MACRO_SCAN_ROOT names another folder to scan in place of the
// project (its src/ and bench/), to see what the guard reports on a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The macro names below (in the pattern and the cases) are written as two
// adjacent string literals, so that no scan of this file's text takes the
// examples for uses.
const std::regex& macroName() {
  static const std::regex name(
      "QTR" "Y_[A-Z0-9_]+|QVER" "IFY[A-Z0-9_]*|QCOMP" "ARE[A-Z0-9_]*|QFAIL|QSKIP|QEXPECT_FAIL|QFETCH[A-Z_]*|QTEST|"
      "QTEST_[A-Z_]*MAIN|QWARN");
  return name;
}

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The source with the insides of its comments and literals blanked (line
// breaks kept, so that lines keep their numbers).
std::string codeOnly(const std::string& s) {
  std::string out = s;
  const size_t n = s.size();
  const auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < std::min(to, n); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      size_t end = i;
      // A line comment goes on past a backslash at the end of its line.
      while (end < n && !(s[end] == '\n' && (end == 0 || s[end - 1] != '\\'))) ++end;
      blank(i, end);
      i = end;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const size_t close = s.find("*/", i + 2);
      const size_t end = close == std::string::npos ? n : close + 2;
      blank(i, end);
      i = end;
    } else if (c == '"') {
      // The word before the quote: R, u8R, uR, UR or LR opens a raw string.
      size_t w = i;
      while (w > 0 && isWordChar(s[w - 1])) --w;
      const std::string prefix = s.substr(w, i - w);
      if (prefix == "R" || prefix == "u8R" || prefix == "uR" || prefix == "UR" || prefix == "LR") {
        const size_t open = s.find('(', i + 1);
        const std::string delimiter = open == std::string::npos ? std::string() : s.substr(i + 1, open - i - 1);
        const size_t close = open == std::string::npos ? std::string::npos : s.find(')' + delimiter + '"', open);
        const size_t end = close == std::string::npos ? n : close + delimiter.size() + 2;
        blank(i, end);
        i = end;
        continue;
      }
      size_t end = i + 1;
      while (end < n && s[end] != '"' && s[end] != '\n') end += s[end] == '\\' ? 2 : 1;
      blank(i, end + 1);
      i = end + 1;
    } else if (c == '\'') {
      // A digit separator (1'000) when the word before the quote is a number.
      size_t w = i;
      while (w > 0 && (isWordChar(s[w - 1]) || s[w - 1] == '\'' || s[w - 1] == '.')) --w;
      if (w < i && std::isdigit(static_cast<unsigned char>(s[w]))) {
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < n && s[end] != '\'' && s[end] != '\n') end += s[end] == '\\' ? 2 : 1;
      blank(i, end + 1);
      i = end + 1;
    } else {
      ++i;
    }
  }
  return out;
}

struct Use {
  int line;
  std::string macro;
  std::string text;  // the line as written
};

// Every use of a macro in `source`, by line (from 1).
std::vector<Use> usesIn(const std::string& source) {
  std::vector<Use> uses;
  const std::string code = codeOnly(source);
  std::vector<size_t> lineStarts{0};
  for (size_t k = 0; k < source.size(); ++k)
    if (source[k] == '\n') lineStarts.push_back(k + 1);
  static const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), word); it != std::sregex_iterator(); ++it) {
    const std::string name = it->str();
    if (!std::regex_match(name, macroName())) continue;
    const size_t at = size_t(it->position());
    const size_t line = size_t(std::upper_bound(lineStarts.begin(), lineStarts.end(), at) - lineStarts.begin());
    const size_t start = lineStarts[line - 1];
    const size_t end = source.find('\n', start);
    std::string text = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
    text.erase(0, text.find_first_not_of(" \t"));
    uses.push_back({int(line), name, text});
  }
  return uses;
}

std::vector<int> linesOf(const std::string& source) {
  std::vector<int> lines;
  for (const Use& use : usesIn(source)) lines.push_back(use.line);
  return lines;
}

TEST(QtTestMacros, UsesAreFoundWhereverTheCodeHasThem) {
  const struct {
    const char* name;
    const char* source;
    std::vector<int> lines;
  } cases[] = {
      {"a call", "  QVER" "IFY(ok);\n", {1}},
      {"a wait and a comparison", "x();\nQTR" "Y_VERIFY_WITH_TIMEOUT(done, 100);\nQCOMP" "ARE(a, b);\n", {2, 3}},
      {"the bracket on the next line", "int a;\nQVER" "IFY\n    (ok);\n", {2}},
      {"the bracket after a line break in a call", "QCOMP" "ARE(\n  a, b);\n", {1}},
      {"after a URL in a string on the same line", "f(\"http://h.org/\"); QVER" "IFY(ok);\n", {1}},
      {"after a string holding a comment's opening", "f(\"/*\"); QCOMP" "ARE(a, b); // */\n", {1}},
      {"a #define alias", "#include <QTest>\n#define CHECK QVER" "IFY\nCHECK(ok);\n", {2}},
      {"a #define alias with arguments", "#define CHECK(x) QVER" "IFY2(x, \"why\")\n", {1}},
      {"after a digit separator", "int n = 1'000; QSKIP(\"later\");\n", {1}},
      {"the test main", "QTEST_GUILESS_MAIN(Suite)\n", {1}},
      {"in a line comment", "// QVER" "IFY(ok) is not used here\nint a; // nor QCOMP" "ARE(a, b)\n", {}},
      {"in a block comment", "/* QVER" "IFY(ok);\n   QCOMP" "ARE(a, b); */ int a;\n", {}},
      {"in strings", "f(\"QVER" "IFY(ok)\"); g('\\''); h(\"a\\\"QCOMP" "ARE(x)\");\n", {}},
      {"in a raw string", "f(R\"x(QVER" "IFY(ok) \")\" )x\");\n", {}},
      {"Qt's test class and other words", "#include <QTest>\nQTest::qWait(1); MY_QVER" "IFY(x); QVerify(y); QVER" "IFYing;\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linesOf(c.source), c.lines);
  }
}

TEST(QtTestMacros, NoSourceUsesThem) {
  const char* other = std::getenv("ORVIX_QT_MACRO_SCAN_ROOT");
  const fs::path root = other && *other ? fs::path(other) : fs::path(ORVIX_SOURCE_DIR);
  std::vector<fs::path> sources;
  for (const char* folder : {"src", "bench"}) {
    const fs::path top = root / folder;
    if (!fs::is_directory(top)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".hpp" || ext == ".cc"))
        sources.push_back(entry.path());
    }
  }
  std::sort(sources.begin(), sources.end());
  ASSERT_FALSE(sources.empty()) << "no sources under " << root;
  int found = 0;
  std::ostringstream report;
  for (const fs::path& path : sources) {
    std::ifstream in(path, std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const Use& use : usesIn(source)) {
      ++found;
      report << fs::relative(path, root).string() << ':' << use.line << ": " << use.text << "\n  Qt's test macro "
             << use.macro
             << " passes a GoogleTest test that should fail: use ASSERT_*/EXPECT_*, and for a wait "
                "ASSERT_TRUE(orvix::testing::waitUntil…(…)) (src/testing/wait_until.h).\n";
    }
  }
  EXPECT_EQ(found, 0) << report.str() << found << " use(s) of Qt's test macros in " << sources.size() << " sources";
}

}  // namespace
