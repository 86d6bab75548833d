// Signature parsing and evaluation of the expressions that definitions use.
#include "internal.hpp"

#include <cctype>
#include <cstring>

namespace native {
namespace {

// Returns false in every case, so a bool parser can report and leave in one statement: `return
// syntax_error(...)`. The text is copied into a std::string because a string_view need not end in
// a null character, which %s relies on; the precision of 200 caps how much of it is quoted.
bool syntax_error(const std::string& what, std::string_view text) {
    PyErr_Format(PyExc_SyntaxError, "%s in %.200s", what.c_str(), std::string(text).c_str());
    return false;
}

// The cast matters: std::isalnum is undefined for a negative char, which a UTF-8 byte can be.
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Index just past the string literal whose opening quote is s[i] (one quote or
// three), or npos when it is not terminated. A backslash always takes the next
// character along, in raw literals too, as the interpreter's tokenizer reads
// them; only a triple-quoted literal may hold a newline that no backslash
// continues.
std::size_t skip_string(std::string_view s, std::size_t i) {
    // s[i] must be a quote. Near the end substr just gives a shorter piece, so the triple test
    // fails there without reading past the text: for '' at the end of s, triple is false, i
    // becomes 1, and the closing quote found there gives 2.
    const char q = s[i];
    const bool triple = s.substr(i, 3) == std::string(3, q);
    i += triple ? 3 : 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\\') {
            // This may step past the end when the backslash is the last character; the loop
            // condition then ends the scan and the literal counts as unterminated.
            i += 2;
            continue;
        }
        if ((c == '\n' || c == '\r') && !triple) return std::string_view::npos;
        // Inside a triple-quoted literal a lone quote character is ordinary text, so three in a
        // row are needed to close it.
        if (c == q && (!triple || s.substr(i, 3) == std::string(3, q))) return i + (triple ? 3 : 1);
        ++i;
    }
    return std::string_view::npos;
}

// Walks the text outside string literals: `visit(i, depth)` for every other
// character with the bracket depth before it; a true result stops the walk.
// Returns false (SyntaxError set) at an unterminated literal.
template <class Visit>
bool walk(std::string_view s, Visit&& visit, std::string_view whole) {
    // The visitor sees the depth from before its character. In "(a, b)" the '(' is visited at
    // depth 0, while the comma and the ')' are both visited at depth 1. Bracket kinds are not told
    // apart here; Evaluator checks them when it looks for the particular closing character.
    int depth = 0;
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            i = skip_string(s, i);
            // `whole` can be a longer text than `s`, so that the message quotes the full signature
            // or expression rather than a fragment.
            if (i == std::string_view::npos) return syntax_error("unterminated string literal", whole);
            continue;
        }
        // True is returned both here and after a full pass, so a caller that searches has to
        // record its find in a captured variable, as find_top does.
        if (visit(i, depth)) return true;
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if (c == ')' || c == ']' || c == '}') --depth;
        ++i;
    }
    return true;
}

// Splits at commas outside brackets and strings (the text has been checked).
std::vector<std::string_view> split_top(std::string_view s) {
    // The parts are views into `s` and are not stripped. There is one more part than there are
    // top-level commas: "a, b[c, d]," gives "a", " b[c, d]" and an empty last part.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    walk(s, [&](std::size_t i, int depth) {
        if (s[i] == ',' && depth == 0) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
        return false;
    }, s);
    // The last part is added even when it is empty; parse_signature recognises a trailing comma by
    // it.
    parts.push_back(s.substr(start));
    return parts;
}

// The result points into the caller's text, which must outlive it. Text of nothing but whitespace
// becomes an empty view.
std::string_view strip(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Position of the first top-level `c` (outside brackets and strings), or npos.
std::size_t find_top(std::string_view s, char c) {
    // `at` doubles as the stop flag: once it is set the visitor returns true, so a later match
    // cannot replace the first one.
    std::size_t at = std::string_view::npos;
    walk(s, [&](std::size_t i, int depth) {
        if (s[i] == c && depth == 0) at = i;
        return at != std::string_view::npos;
    }, s);
    return at;
}

// -1 marks a character that is no hex digit, which keeps it apart from the digit 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of one string or bytes literal body (between its quotes), with the
// interpreter's escapes. Python warns at an unknown escape and keeps it as it
// stands; here that is an error, as are the other warnings of the tokenizer.
class Literal {
public:
    // Both texts are held as views, so the source must stay alive while run() works. `whole`
    // serves the error messages.
    Literal(std::string_view body, bool raw, bool bytes, std::string_view whole)
        : s_(body), raw_(raw), bytes_(bytes), whole_(whole) {}

    // Returns a new reference, or nullptr with an error set. The ASCII rule for bytes comes before
    // the raw shortcut so that it covers raw bytes literals as well.
    PyObject* run() {
        if (bytes_) {
            for (char c : s_)
                if (static_cast<unsigned char>(c) >= 0x80) {
                    fail("bytes can only contain ASCII literal characters");
                    return nullptr;
                }
        }
        if (raw_) return make(s_);
        std::string out;  // UTF-8 (str) or the bytes themselves
        Ref pieces(bytes_ ? nullptr : PyList_New(0));
        if (!bytes_ && !pieces) return nullptr;
        for (std::size_t i = 0; i < s_.size();) {
            char c = s_[i];
            if (c != '\\') {
                // Copying byte by byte keeps multi-byte characters whole, as no byte of a UTF-8
                // sequence beyond ASCII equals a backslash.
                out += c;
                ++i;
                continue;
            }
            // a body never ends in an odd backslash (it would escape the closing quote)
            if (i + 1 >= s_.size()) {
                fail("unterminated string literal");
                return nullptr;
            }
            char e = s_[i + 1];
            // From here on `i` is just past the escape letter, where hex_digits and unicode_escape
            // expect it.
            i += 2;
            switch (e) {
                case '\r':  // line continuation, \r\n or \n
                    if (i < s_.size() && s_[i] == '\n') ++i;
                    break;
                case '\n': break;
                case '\\': out += '\\'; break;
                case '\'': out += '\''; break;
                case '"': out += '"'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'v': out += '\v'; break;
                case 'x': {
                    long v = hex_digits(i, 2, "truncated \\xXX escape");
                    // In bytes the value is one byte, in str a code point: \xe9 adds the byte 0xE9
                    // to the former and the character U+00E9 to the latter.
                    if (v < 0 || !put(out, pieces.get(), static_cast<Py_UCS4>(v))) return nullptr;
                    break;
                }
                case 'u':
                case 'U':
                case 'N':
                    if (bytes_) {
                        fail(std::string("invalid escape sequence '\\") + e + "'");
                        return nullptr;
                    }
                    if (!unicode_escape(e, i, out, pieces.get())) return nullptr;
                    break;
                default:
                    if (e >= '0' && e <= '7') {
                        // `i` is already past the first octal digit, so i - 1 points back at it
                        // for the error message.
                        std::size_t start = i - 1;
                        long v = e - '0';
                        // At most two more digits belong to the escape. For \1234 the value runs
                        // 1, 10, 83, and the 4 stays as ordinary text; \400 reaches 256 and is
                        // refused just below.
                        for (int k = 0; k < 2 && i < s_.size() && s_[i] >= '0' && s_[i] <= '7'; ++k)
                            v = v * 8 + (s_[i++] - '0');
                        if (v > 0377) {
                            fail("invalid octal escape sequence '\\" + std::string(s_.substr(start, i - start)) +
                                 "'");
                            return nullptr;
                        }
                        if (!put(out, pieces.get(), static_cast<Py_UCS4>(v))) return nullptr;
                        break;
                    }
                    fail(std::string("invalid escape sequence '\\") + e + "'");
                    return nullptr;
            }
        }
        if (bytes_) return make(out);
        // Text after the last escape is still in `out` and has to become a piece before the join.
        if (!flush(out, pieces.get())) return nullptr;
        Ref empty(PyUnicode_FromStringAndSize(nullptr, 0));
        return empty ? PyUnicode_Join(empty.get(), pieces.get()) : nullptr;
    }

private:
    // An error that is already set is kept, so a failed allocation, for one, is not turned into a
    // SyntaxError.
    void fail(const std::string& what) {
        if (!PyErr_Occurred()) syntax_error(what, whole_);
    }

    PyObject* make(std::string_view text) {
        auto n = static_cast<Py_ssize_t>(text.size());
        if (bytes_) return PyBytes_FromStringAndSize(text.data(), n);
        PyObject* r = PyUnicode_DecodeUTF8(text.data(), n, nullptr);
        if (!r) fail("invalid UTF-8 in a string literal");
        return r;
    }

    // `count` hex digits at s_[i]; advances i. -1 with the error set when short.
    long hex_digits(std::size_t& i, int count, const char* what) {
        long v = 0;
        for (int k = 0; k < count; ++k, ++i) {
            // Running off the end of the body counts as a bad digit, so "\x4" fails in the same
            // way as "\x4g".
            int d = i < s_.size() ? hex_value(s_[i]) : -1;
            if (d < 0) {
                fail(what);
                return -1;
            }
            v = v * 16 + d;
        }
        return v;
    }

    // The literal text gathered so far becomes one piece of the result.
    bool flush(std::string& out, PyObject* pieces) {
        // Skipping empty text spares the list an empty piece when two escapes follow each other
        // directly.
        if (out.empty()) return true;
        Ref piece(make(out));
        out.clear();
        return piece && PyList_Append(pieces, piece.get()) == 0;
    }

    // One code point from an escape (bytes: one byte below 256).
    bool put(std::string& out, PyObject* pieces, Py_UCS4 cp) {
        if (bytes_) {
            out += static_cast<char>(cp);
            return true;
        }
        if (!flush(out, pieces)) return false;
        Ref piece(PyUnicode_FromOrdinal(static_cast<int>(cp)));
        return piece && PyList_Append(pieces, piece.get()) == 0;
    }

    bool unicode_escape(char e, std::size_t& i, std::string& out, PyObject* pieces) {
        if (e == 'u' || e == 'U') {
            long v = hex_digits(i, e == 'u' ? 4 : 8, e == 'u' ? "truncated \\uXXXX escape"
                                                              : "truncated \\UXXXXXXXX escape");
            if (v < 0) return false;
            // Eight hex digits can exceed the last code point, so the value is checked before it
            // is turned into a character.
            if (v > 0x10FFFF) {
                fail("illegal Unicode character");
                return false;
            }
            return put(out, pieces, static_cast<Py_UCS4>(v));
        }
        // \N{name}: the interpreter's own decoder reads the name (aliases
        // included, named sequences not).
        std::size_t close = s_.find('}', i);
        // `i` should be at the opening brace. The last test catches an empty name, where the
        // closing brace directly follows the opening one.
        if (i >= s_.size() || s_[i] != '{' || close == std::string_view::npos || close == i + 1) {
            fail("malformed \\N character escape");
            return false;
        }
        // The slice includes both braces, so the decoder gets a complete escape such as \N{DASH}
        // and nothing else.
        std::string escape = "\\N" + std::string(s_.substr(i, close + 1 - i));
        for (char c : escape)
            if (static_cast<unsigned char>(c) >= 0x80) {
                fail("unknown Unicode character name");
                return false;
            }
        i = close + 1;
        if (!flush(out, pieces)) return false;
        Ref piece(PyUnicode_DecodeUnicodeEscape(escape.data(), static_cast<Py_ssize_t>(escape.size()), nullptr));
        if (!piece) {
            // Only a decoding error means that the name is unknown; other failures pass through.
            // The error has to be cleared first, because fail() does not replace one that is set.
            if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return false;
            PyErr_Clear();
            fail("unknown Unicode character name");
            return false;
        }
        return PyList_Append(pieces, piece.get()) == 0;
    }

    std::string_view s_;
    bool raw_, bytes_;
    std::string_view whole_;
};

// These are the reserved words. Soft keywords such as match and type are not in the list and
// remain usable as names.
bool is_keyword(std::string_view name) {
    static constexpr const char* kKeywords[] = {
        "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class", "continue", "def",
        "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is",
        "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield"};
    for (const char* k : kKeywords)
        if (name == k) return true;
    return false;
}

// Nesting deeper than this is refused rather than recursed into.
constexpr int kMaxDepth = 400;

// A recursive-descent evaluator over the expression subset.
class Evaluator {
public:
    // The dictionaries are borrowed and the text is a view, so the caller keeps all three alive
    // until run() returns. `locals` may be null, which makes name() go straight to the globals.
    Evaluator(std::string_view text, PyObject* globals, PyObject* locals)
        : s_(text), globals_(globals), locals_(locals) {}

    // Evaluation happens during parsing, with no tree in between: names are looked up and
    // attributes read before a syntax error further along is noticed. Calls and binary operators
    // are not part of the subset, so in "1 - 2" the 1 is evaluated and the rest is reported as
    // unexpected text.
    PyObject* run() {
        PyObject* r = expr_list(true);
        if (!r) return nullptr;
        ws();
        if (i_ != s_.size()) { Py_DECREF(r); fail("unexpected text"); return nullptr; }
        return r;
    }

private:
    void ws() { while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_; }
    // Skips whitespace before looking, so it moves i_ even when the answer is false. After true,
    // s_[i_] is the character itself and the caller steps over it.
    bool peek(char c) { ws(); return i_ < s_.size() && s_[i_] == c; }
    void fail(const char* what) {
        if (!PyErr_Occurred()) syntax_error(what, s_);
    }

    // Counts one level of nesting for the life of the object; a level finds
    // the stack left as a native call does (RecursionError otherwise).
    struct Nested {
        // The level is counted even when it is refused, because the destructor takes it off in
        // either case. A pair of parentheses costs two levels (expr_list and primary) and a list
        // display one: a plain name uses 2, so 199 nested pairs around it reach exactly 400.
        explicit Nested(Evaluator& e) : e_(e) { ok = ++e_.depth_ <= kMaxDepth && !stack_exhausted(); }
        ~Nested() { --e_.depth_; }
        Evaluator& e_;
        bool ok;
    };

    // a, b, c  -> a tuple when a comma occurs; nothing at all is an error at
    // the top and in a subscript, the empty tuple in parentheses.
    PyObject* expr_list(bool top, char close = 0) {
        Nested level(*this);
        if (!level.ok) { fail("too deeply nested expression"); return nullptr; }
        Ref items(PyList_New(0));
        if (!items) return nullptr;
        // Tells (x) from (x,): both hold one item, but the comma makes the second a tuple.
        bool comma = false;
        while (true) {
            ws();
            // Checked again after each comma, so a trailing comma is accepted: "1, 2," ends here
            // with two items.
            if (i_ >= s_.size() || (close && s_[i_] == close)) break;
            Ref e(primary());
            if (!e) return nullptr;
            if (PyList_Append(items.get(), e.get()) < 0) return nullptr;
            if (peek(',')) { ++i_; comma = true; continue; }
            break;
        }
        Py_ssize_t n = PyList_GET_SIZE(items.get());
        if (n == 1 && !comma) {
            PyObject* only = PyList_GET_ITEM(items.get(), 0);
            Py_INCREF(only);
            return only;
        }
        if (n == 0 && close != ')') { fail(top ? "empty expression" : "empty subscript"); return nullptr; }
        return PyList_AsTuple(items.get());
    }

    // A primary with its attributes and subscripts, under any unary signs
    // (which bind less tightly, as in Python: -x.y is -(x.y)).
    PyObject* primary() {
        Nested level(*this);
        if (!level.ok) { fail("too deeply nested expression"); return nullptr; }
        // A sign applies to a whole primary, read by recursion, so signs can be stacked (- -x) and
        // each one counts as a nesting level. A negative number is a positive literal negated
        // here.
        if (peek('-') || peek('+')) {
            bool negative = s_[i_++] == '-';
            Ref operand(primary());
            if (!operand) return nullptr;
            return negative ? PyNumber_Negative(operand.get()) : PyNumber_Positive(operand.get());
        }
        Ref v(atom());
        if (!v) return nullptr;
        // Suffixes apply from left to right, each to the value so far: a.b[0].c reads b, then the
        // item, then c.
        while (true) {
            if (peek('.')) {
                ++i_;
                ws();
                std::string n = ident();
                if (n.empty()) { fail("attribute name expected"); return nullptr; }
                v = Ref(PyObject_GetAttrString(v.get(), n.c_str()));
                if (!v) return nullptr;
            } else if (peek('[')) {
                ++i_;
                // Commas in a subscript make a tuple key, as in dict[str, int]. Slices are not
                // read: in x[1:2] the colon is met where the ']' is expected.
                Ref key(expr_list(false, ']'));
                if (!key) return nullptr;
                if (!peek(']')) { fail("']' expected"); return nullptr; }
                ++i_;
                v = Ref(PyObject_GetItem(v.get(), key.get()));
                if (!v) return nullptr;
            } else {
                return v.release();
            }
        }
    }

    std::string ident() {
        std::size_t b = i_;
        // No identifier starts with a digit. The empty result leaves i_ where it was, and callers
        // take it to mean that there is no name here.
        if (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) return std::string();
        while (i_ < s_.size() && is_ident_char(s_[i_])) ++i_;
        return std::string(s_.substr(b, i_ - b));
    }

    // Length of a string prefix (r, b, u, f and their pairs, any case) that
    // starts at i_ and is followed by a quote; 0 when there is none.
    std::size_t prefix_length() const {
        std::size_t n = 0;
        while (n < 2 && i_ + n < s_.size() && std::strchr("rRbBuUfF", s_[i_ + n]) && s_[i_ + n] != '\0') ++n;
        // The letters count as a prefix when a quote follows directly, so names such as `b` or
        // `bufs` are left to ident().
        for (; n > 0; --n) {
            std::size_t q = i_ + n;
            if (q >= s_.size() || (s_[q] != '"' && s_[q] != '\'')) continue;
            std::string p;
            for (std::size_t k = i_; k < q; ++k) p += static_cast<char>(std::tolower(static_cast<unsigned char>(s_[k])));
            if (p == "r" || p == "b" || p == "u" || p == "f" || p == "br" || p == "rb" || p == "fr" || p == "rf")
                return n;
        }
        return 0;
    }

    PyObject* atom() {
        ws();
        if (i_ >= s_.size()) { fail("expression expected"); return nullptr; }
        char c = s_[i_];
        // Has to come before the identifier branch, which would otherwise read the b of b"x" as a
        // name.
        if (c == '"' || c == '\'' || prefix_length() > 0) return strings();
        if (s_.substr(i_, 3) == "...") { i_ += 3; return Py_NewRef(Py_Ellipsis); }
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))))
            return number();
        if (c == '(') {
            ++i_;
            // expr_list settles the three cases: () is the empty tuple, (x) is x itself, and (x,)
            // is a tuple of one.
            Ref inner(expr_list(false, ')'));
            if (!inner) return nullptr;
            if (!peek(')')) { fail("')' expected"); return nullptr; }
            ++i_;
            return inner.release();
        }
        if (c == '[') {
            ++i_;
            Ref items(PyList_New(0));
            if (!items) return nullptr;
            // Testing for the bracket before each element allows both an empty list and a trailing
            // comma.
            while (!peek(']')) {
                Ref e(primary());
                if (!e || PyList_Append(items.get(), e.get()) < 0) return nullptr;
                if (!peek(',')) break;
                ++i_;
            }
            if (!peek(']')) { fail("']' expected"); return nullptr; }
            ++i_;
            return items.release();
        }
        std::string n = ident();
        if (n.empty()) { fail("unexpected character"); return nullptr; }
        // A quote directly after a name means letters that prefix_length did not accept, as in
        // ub"x".
        if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) { fail("invalid string prefix"); return nullptr; }
        // The three constants are also in the keyword list, so they have to be handled before it
        // refuses them.
        if (n == "None") Py_RETURN_NONE;
        if (n == "True") Py_RETURN_TRUE;
        if (n == "False") Py_RETURN_FALSE;
        if (is_keyword(n)) { fail("invalid syntax"); return nullptr; }
        return name(n);
    }

    PyObject* name(const std::string& n) {
        Ref key(PyUnicode_FromStringAndSize(n.data(), static_cast<Py_ssize_t>(n.size())));
        if (!key) return nullptr;
        if (locals_) {
            // Goes through the mapping protocol, so `locals` need not be a dict. A KeyError sends
            // the search on to the globals; any other exception ends it.
            PyObject* v = PyObject_GetItem(locals_, key.get());
            if (v) return v;
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
            PyErr_Clear();
        }
        return lookup_global(globals_, nullptr, key.get());
    }

    // One string literal or several adjacent ones, joined as the interpreter
    // joins them; str and bytes do not mix.
    PyObject* strings() {
        Ref result;
        bool bytes = false;
        while (true) {
            ws();
            if (i_ >= s_.size()) break;
            std::size_t plen = prefix_length();
            // In range: i_ is inside the text, and a nonzero prefix length guarantees a quote
            // right after the prefix.
            char q = s_[i_ + plen];
            if (q != '"' && q != '\'') break;
            std::string prefix;
            for (std::size_t k = i_; k < i_ + plen; ++k)
                prefix += static_cast<char>(std::tolower(static_cast<unsigned char>(s_[k])));
            if (prefix.find('f') != std::string::npos) { fail("f-strings are not supported"); return nullptr; }
            std::size_t open = i_ + plen;
            std::size_t end = skip_string(s_, open);
            if (end == std::string_view::npos) { fail("unterminated string literal"); return nullptr; }
            // The same test as in skip_string, so both agree on how many quotes to cut off. For
            // b'ab' at 0, open is 1, end is 5 and quotes is 1, which gives a body of 5 - 1 - 2 = 2
            // characters starting at 2.
            std::size_t quotes = s_.substr(open, 3) == std::string(3, q) ? 3 : 1;
            std::string_view body = s_.substr(open + quotes, end - open - 2 * quotes);
            bool is_bytes = prefix.find('b') != std::string::npos;
            if (result && is_bytes != bytes) { fail("cannot mix bytes and nonbytes literals"); return nullptr; }
            bytes = is_bytes;
            Ref piece(Literal(body, prefix.find('r') != std::string::npos, is_bytes, s_).run());
            if (!piece) return nullptr;
            i_ = end;
            if (!result) {
                result = std::move(piece);
            } else if (bytes) {
                PyObject* joined = result.release();
                // PyBytes_Concat replaces the reference it is given and sets it to null on
                // failure. That is why `result` gives up its ownership first and takes back
                // whatever is left.
                PyBytes_Concat(&joined, piece.get());
                result = Ref(joined);
                if (!result) return nullptr;
            } else {
                result = Ref(PyUnicode_Concat(result.get(), piece.get()));
                if (!result) return nullptr;
            }
        }
        return result.release();
    }

    // An int (decimal, 0x, 0o, 0b, with underscores), float or imaginary literal.
    PyObject* number() {
        std::size_t b = i_;
        bool is_hex = s_.substr(i_, 2) == "0x" || s_.substr(i_, 2) == "0X";
        // Takes every character that could belong to a number and leaves the checking to the
        // conversions below, so 12ab is one bad literal rather than 12 followed by a name. The
        // first character is a digit or a dot, so the text is not empty.
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (is_ident_char(c) || c == '.') { ++i_; continue; }
            // A sign belongs to the number just after an exponent letter, as in 1e-5. In hex the e
            // is a digit: 0x1e+1 stops before the plus.
            if ((c == '-' || c == '+') && !is_hex && (s_[i_ - 1] == 'e' || s_[i_ - 1] == 'E')) { ++i_; continue; }
            break;
        }
        std::string text(s_.substr(b, i_ - b));
        bool imaginary = text.back() == 'j' || text.back() == 'J';
        if (imaginary) text.pop_back();
        bool is_float = imaginary || (!is_hex && text.find_first_of(".eE") != std::string::npos);
        Ref value;
        if (is_float) {
            bool ok = !text.empty();
            // Holds a float to digits and the characters ._eE+- before it is converted. A text
            // that fails, such as the 0x1 left from 0x1j, gives no value and no Python error,
            // which the block below also turns into a SyntaxError.
            for (char c : text) ok = ok && (std::isdigit(static_cast<unsigned char>(c)) || std::strchr("._eE+-", c));
            Ref str(ok ? PyUnicode_FromString(text.c_str()) : nullptr);
            value = Ref(str ? PyFloat_FromString(str.get()) : nullptr);
            if (value && imaginary) value = Ref(PyComplex_FromDoubles(0.0, PyFloat_AS_DOUBLE(value.get())));
        } else {
            char* end = nullptr;
            // Base 0 makes the conversion follow the rules for source literals: prefixes and
            // underscores are understood, and 012 is refused.
            value = Ref(PyLong_FromString(text.c_str(), &end, 0));
        }
        if (!value) {
            if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
            PyErr_Clear();
            syntax_error("invalid number literal '" + text + "'", s_);
            return nullptr;
        }
        return value.release();
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;
    PyObject* globals_;
    PyObject* locals_;
};

// Cuts at the first top-level '=' and then looks for the colon in what precedes it, so a colon
// within the default is not taken for an annotation. "n: int = 3" gives the name n, the annotation
// "int" and the default "3". Both stay text for define() to evaluate. An empty string there means
// absent, hence the errors when nothing follows the sign.
bool parse_param(std::string_view text, Param& p, std::string_view whole) {
    std::size_t eq = find_top(text, '=');
    std::string_view head = eq == std::string_view::npos ? text : text.substr(0, eq);
    if (eq != std::string_view::npos) {
        p.default_ = std::string(strip(text.substr(eq + 1)));
        if (p.default_.empty()) return syntax_error("default expected", whole);
    }
    std::size_t colon = find_top(head, ':');
    std::string_view nm = strip(colon == std::string_view::npos ? head : head.substr(0, colon));
    if (colon != std::string_view::npos) {
        p.annotation = std::string(strip(head.substr(colon + 1)));
        if (p.annotation.empty()) return syntax_error("annotation expected", whole);
    }
    if (nm.empty()) return syntax_error("parameter name expected", whole);
    if (std::isdigit(static_cast<unsigned char>(nm.front()))) return syntax_error("bad parameter name", whole);
    for (char c : nm)
        if (!is_ident_char(c)) return syntax_error("bad parameter name", whole);
    if (is_keyword(nm) || nm == "__debug__") return syntax_error("bad parameter name", whole);
    p.name = std::string(nm);
    return true;
}

}  // namespace

// `out` has to be a fresh Signature, as parameters are appended and its flags are read as state.
// After a failure it may be partly filled.
bool parse_signature(const char* text, Signature& out) {
    std::string_view s = strip(text);
    if (s.empty() || s.front() != '(') return syntax_error("'(' expected", s);
    // the matching close parenthesis
    std::size_t close = std::string_view::npos;
    if (!walk(s, [&](std::size_t i, int depth) {
            // Depth 1, because walk passes the depth from before the bracket is closed.
            if (s[i] == ')' && depth == 1) close = i;
            return close != std::string_view::npos;
        }, s))
        return false;
    if (close == std::string_view::npos) return syntax_error("')' expected", s);
    std::string_view rest = strip(s.substr(close + 1));
    if (!rest.empty()) {
        if (rest.substr(0, 2) != "->") return syntax_error("'->' expected", s);
        out.returns = std::string(strip(rest.substr(2)));
        if (out.returns.empty()) return syntax_error("return annotation expected", s);
    }
    std::string_view inner = strip(s.substr(1, close - 1));
    if (inner.empty()) return true;
    bool star = false;          // a `*` or `*args` has been seen
    bool bare_star = false;     // ... and it was a bare `*`
    bool seen_default = false;
    std::vector<std::string_view> parts = split_top(inner);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        std::string_view t = strip(parts[k]);
        if (t.empty()) {
            // Stands before the has_varkw test so that a trailing comma after **kwargs is
            // accepted. For "(,)" the first of the two parts is already empty and is an error.
            if (k + 1 == parts.size() && k > 0) continue;  // trailing comma
            return syntax_error("parameter expected", s);
        }
        if (out.has_varkw) return syntax_error("arguments cannot follow var-keyword argument", s);
        if (t == "/") {
            if (star || out.posonly) return syntax_error("misplaced '/'", s);
            if (out.positional.empty()) return syntax_error("at least one argument must precede /", s);
            // Zero means that no '/' was seen, which works because at least one parameter must
            // precede it. "(a, b, /, c)" gives posonly 2 with three positional parameters.
            out.posonly = static_cast<int>(out.positional.size());
            continue;
        }
        // Tested before the single star, which the same text would also match.
        if (t.substr(0, 2) == "**") {
            if (bare_star && out.kwonly.empty()) return syntax_error("named arguments must follow bare *", s);
            out.has_varkw = true;
            if (!parse_param(t.substr(2), out.varkw, s)) return false;
            if (!out.varkw.default_.empty()) return syntax_error("var-keyword argument cannot have default value", s);
            continue;
        }
        if (t.front() == '*') {
            if (star) return syntax_error("* argument may appear only once", s);
            star = true;
            if (strip(t.substr(1)).empty()) {
                bare_star = true;
                continue;
            }
            out.has_varargs = true;
            if (!parse_param(t.substr(1), out.varargs, s)) return false;
            if (!out.varargs.default_.empty())
                return syntax_error("var-positional argument cannot have default value", s);
            continue;
        }
        Param p;
        if (!parse_param(t, p, s)) return false;
        if (star) {
            out.kwonly.push_back(std::move(p));
        } else {
            // Defaults have to form a suffix of the positional parameters, since the call lines
            // the defaults tuple up with the last of them. Keyword-only parameters are free of
            // this rule, as their defaults are stored by name.
            if (p.default_.empty() && seen_default)
                return syntax_error("parameter without a default follows parameter with a default", s);
            seen_default = seen_default || !p.default_.empty();
            out.positional.push_back(std::move(p));
        }
    }
    if (bare_star && out.kwonly.empty()) return syntax_error("named arguments must follow bare *", s);
    // every name once
    std::vector<const std::string*> names;
    for (const Param& p : out.positional) names.push_back(&p.name);
    for (const Param& p : out.kwonly) names.push_back(&p.name);
    if (out.has_varargs) names.push_back(&out.varargs.name);
    if (out.has_varkw) names.push_back(&out.varkw.name);
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (*names[i] == *names[j])
                return syntax_error("duplicate argument '" + *names[i] + "' in function definition", s);
    return true;
}

PyObject* eval(std::string_view expr, PyObject* globals, PyObject* locals) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::string_view text = strip(expr);
        // A pass that checks just the string literals, so an unterminated one is reported before
        // any name is looked up.
        if (!walk(text, [](std::size_t, int) { return false; }, text)) return nullptr;
        return Evaluator(text, globals, locals).run();
    });
}

}  // namespace native
