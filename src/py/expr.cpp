// Signature parsing and evaluation of the expressions that definitions use.
#include "internal.hpp"

#include <cctype>
#include <cstring>

namespace native {
namespace {

bool syntax_error(const std::string& what, std::string_view text) {
    PyErr_Format(PyExc_SyntaxError, "%s in %.200s", what.c_str(), std::string(text).c_str());
    return false;
}

// Index just past the quoted literal that starts at s[i].
std::size_t skip_string(std::string_view s, std::size_t i) {
    char q = s[i++];
    while (i < s.size() && s[i] != q) {
        if (s[i] == '\\') ++i;
        ++i;
    }
    return i + 1;
}

// Splits at commas outside brackets and strings.
std::vector<std::string_view> split_top(std::string_view s) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '"' || c == '\'') { i = skip_string(s, i); continue; }
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if (c == ')' || c == ']' || c == '}') --depth;
        else if (c == ',' && depth == 0) { parts.push_back(s.substr(start, i - start)); start = i + 1; }
        ++i;
    }
    parts.push_back(s.substr(start));
    return parts;
}

std::string_view strip(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Position of the first top-level `c` (outside brackets and strings), or npos.
std::size_t find_top(std::string_view s, char c) {
    int depth = 0;
    for (std::size_t i = 0; i < s.size();) {
        char d = s[i];
        if (d == '"' || d == '\'') { i = skip_string(s, i); continue; }
        if (d == '(' || d == '[' || d == '{') ++depth;
        else if (d == ')' || d == ']' || d == '}') --depth;
        else if (d == c && depth == 0) return i;
        ++i;
    }
    return std::string_view::npos;
}

// A recursive-descent evaluator over the expression subset.
class Evaluator {
public:
    Evaluator(std::string_view text, PyObject* globals, PyObject* locals)
        : s_(text), globals_(globals), locals_(locals) {}

    PyObject* run() {
        PyObject* r = expr_list(true);
        if (!r) return nullptr;
        ws();
        if (i_ != s_.size()) { Py_DECREF(r); fail("unexpected text"); return nullptr; }
        return r;
    }

private:
    void ws() { while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_; }
    bool peek(char c) { ws(); return i_ < s_.size() && s_[i_] == c; }
    void fail(const char* what) {
        if (!PyErr_Occurred()) syntax_error(what, s_);
    }

    // a, b, c  -> tuple when a comma occurs (or `force_tuple` with one trailing comma)
    PyObject* expr_list(bool top, char close = 0) {
        Ref items(PyList_New(0));
        if (!items) return nullptr;
        bool comma = false;
        while (true) {
            ws();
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
        if (n == 0 && top) { fail("empty expression"); return nullptr; }
        return PyList_AsTuple(items.get());
    }

    PyObject* primary() {
        Ref v(atom());
        if (!v) return nullptr;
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
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
        return std::string(s_.substr(b, i_ - b));
    }

    PyObject* atom() {
        ws();
        if (i_ >= s_.size()) { fail("expression expected"); return nullptr; }
        char c = s_[i_];
        if (c == '"' || c == '\'') return string();
        if (s_.substr(i_, 3) == "...") { i_ += 3; return Py_NewRef(Py_Ellipsis); }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') return number();
        if (c == '(') {
            ++i_;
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
        if (n == "None") Py_RETURN_NONE;
        if (n == "True") Py_RETURN_TRUE;
        if (n == "False") Py_RETURN_FALSE;
        return name(n);
    }

    PyObject* name(const std::string& n) {
        Ref key(PyUnicode_FromStringAndSize(n.data(), static_cast<Py_ssize_t>(n.size())));
        if (!key) return nullptr;
        if (locals_) {
            PyObject* v = PyObject_GetItem(locals_, key.get());
            if (v) return v;
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
            PyErr_Clear();
        }
        return lookup_global(globals_, nullptr, key.get());
    }

    PyObject* string() {
        std::size_t end = skip_string(s_, i_);
        std::string out;
        for (std::size_t k = i_ + 1; k + 1 < end; ++k) {
            char c = s_[k];
            if (c == '\\' && k + 2 < end) {
                char e = s_[++k];
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case '\\': out += '\\'; break;
                    case '\'': out += '\''; break;
                    case '"': out += '"'; break;
                    default: out += '\\'; out += e; break;
                }
            } else {
                out += c;
            }
        }
        i_ = end;
        return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
    }

    PyObject* number() {
        std::size_t b = i_;
        if (s_[i_] == '-') ++i_;
        bool is_float = false;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (std::isdigit(static_cast<unsigned char>(c)) || c == '_') { ++i_; continue; }
            if (c == '.' || c == 'e' || c == 'E') { is_float = true; ++i_; continue; }
            if ((c == '-' || c == '+') && (s_[i_ - 1] == 'e' || s_[i_ - 1] == 'E')) { ++i_; continue; }
            break;
        }
        std::string text(s_.substr(b, i_ - b));
        if (is_float) {
            Ref str(PyUnicode_FromString(text.c_str()));
            return str ? PyFloat_FromString(str.get()) : nullptr;
        }
        return PyLong_FromString(text.c_str(), nullptr, 10);
    }

    std::string_view s_;
    std::size_t i_ = 0;
    PyObject* globals_;
    PyObject* locals_;
};

bool parse_param(std::string_view text, Param& p) {
    std::size_t eq = find_top(text, '=');
    std::string_view head = eq == std::string_view::npos ? text : text.substr(0, eq);
    if (eq != std::string_view::npos) {
        p.default_ = std::string(strip(text.substr(eq + 1)));
        if (p.default_.empty()) return syntax_error("default expected", text);
    }
    std::size_t colon = find_top(head, ':');
    std::string_view nm = strip(colon == std::string_view::npos ? head : head.substr(0, colon));
    if (colon != std::string_view::npos) {
        p.annotation = std::string(strip(head.substr(colon + 1)));
        if (p.annotation.empty()) return syntax_error("annotation expected", text);
    }
    if (nm.empty()) return syntax_error("parameter name expected", text);
    for (char c : nm)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return syntax_error("bad parameter name", text);
    p.name = std::string(nm);
    return true;
}

}  // namespace

bool parse_signature(const char* text, Signature& out) {
    std::string_view s = strip(text);
    if (s.empty() || s.front() != '(') return syntax_error("'(' expected", s);
    // the matching close parenthesis
    int depth = 0;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '"' || c == '\'') { i = skip_string(s, i); continue; }
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0 && c == ')') { close = i; break; }
        }
        ++i;
    }
    if (close == std::string_view::npos) return syntax_error("')' expected", s);
    std::string_view rest = strip(s.substr(close + 1));
    if (!rest.empty()) {
        if (rest.substr(0, 2) != "->") return syntax_error("'->' expected", s);
        out.returns = std::string(strip(rest.substr(2)));
        if (out.returns.empty()) return syntax_error("return annotation expected", s);
    }
    std::string_view inner = strip(s.substr(1, close - 1));
    if (inner.empty()) return true;
    bool kwonly = false;
    bool seen_default = false;
    for (std::string_view raw : split_top(inner)) {
        std::string_view t = strip(raw);
        if (t.empty()) continue;  // trailing comma
        if (t == "/") {
            if (kwonly || out.posonly) return syntax_error("misplaced '/'", s);
            out.posonly = static_cast<int>(out.positional.size());
            continue;
        }
        if (t == "*") { kwonly = true; continue; }
        if (t.substr(0, 2) == "**") {
            out.has_varkw = true;
            if (!parse_param(t.substr(2), out.varkw)) return false;
            continue;
        }
        if (t.front() == '*') {
            out.has_varargs = true;
            kwonly = true;
            if (!parse_param(t.substr(1), out.varargs)) return false;
            continue;
        }
        Param p;
        if (!parse_param(t, p)) return false;
        if (kwonly) {
            out.kwonly.push_back(std::move(p));
        } else {
            if (p.default_.empty() && seen_default)
                return syntax_error("non-default argument follows default argument", s);
            seen_default = seen_default || !p.default_.empty();
            out.positional.push_back(std::move(p));
        }
    }
    return true;
}

PyObject* eval(std::string_view expr, PyObject* globals, PyObject* locals) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        return Evaluator(strip(expr), globals, locals).run();
    });
}

}  // namespace native
