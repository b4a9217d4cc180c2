/*
 * Compiles a UTF-8 formula of t, x, v, a and named constants with muParser, then evaluates it row
 * by row over measurement columns. compile() first refuses over-long text and a lone "=", then
 * redefines the constants, sets the expression and evaluates it once so the parser rejects unknown
 * names. Parser errors become Polish messages with a 1-based character place through polish(). The
 * parser's four variables are bound to Impl's row array, so evaluate() only writes each row there
 * and calls Eval(); ready stays false until a compile succeeds.
 */
#include "formula.h"

#include <muParser.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vora {

namespace {

/// The character (1-based) that byte `bytePos` of UTF-8 `text` belongs to.
int characterAt(const std::string &text, std::size_t bytePos)
{
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), up to and including
    // bytePos. For "ża" (C5 BC 61) and bytePos 2, C5 and 61 count, giving character 2. A bytePos
    // past the end counts every character.
    int chars = 0;
    for (std::size_t i = 0; i < text.size() && i <= bytePos; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++chars;
    // Empty text or position 0 still gives character 1.
    return std::max(chars, 1);
}

std::string quoted(const std::string &token)
{
    return "\xE2\x80\x9E" + token + "\xE2\x80\x9D";  // „token”
}

FormulaError errorAt(std::string message, int place)
{
    // Place 0 means the whole formula, so no "(znak …)" suffix is added.
    if (place > 0)
        message += " (znak " + std::to_string(place) + ")";
    return {std::move(message), place};
}

/// The parser's complaint in the class's words.
FormulaError polish(const mu::ParserError &e, const std::string &text, char argumentSeparator)
{
    const std::string token = e.GetToken();
    const int pos = e.GetPos();
    // A negative position from the parser gives place 0, and the message gets no suffix.
    const int place = pos >= 0 ? characterAt(text, std::size_t(pos)) : 0;
    std::string message;
    switch (e.GetCode()) {
    case mu::ecUNASSIGNABLE_TOKEN:
        message = "Nieznana nazwa lub znak " + quoted(token) + ": formuła zna t, x, v, a i nazwane stałe";
        break;
    case mu::ecUNEXPECTED_EOF:
        message = "Formuła urywa się: brakuje liczby, nazwy lub nawiasu na końcu";
        break;
    case mu::ecUNEXPECTED_ARG_SEP:
        message = std::string("Nieoczekiwany znak ") + quoted(std::string(1, argumentSeparator))
                  + ": oddziela argumenty funkcji, np. max(v" + argumentSeparator + " 0)";
        break;
    case mu::ecMISSING_PARENS:
        message = "Brakuje nawiasu zamykającego";
        break;
    case mu::ecUNEXPECTED_PARENS:
        message = "Nawias w złym miejscu";
        break;
    case mu::ecTOO_MANY_PARAMS:
        message = "Za dużo argumentów funkcji " + quoted(token);
        break;
    case mu::ecTOO_FEW_PARAMS:
        message = "Za mało argumentów funkcji " + quoted(token);
        break;
    case mu::ecEMPTY_EXPRESSION:
        return errorAt("Formuła jest pusta", 0);
    case mu::ecUNEXPECTED_FUN:
    case mu::ecUNEXPECTED_OPERATOR:
    case mu::ecUNEXPECTED_VAL:
    case mu::ecUNEXPECTED_VAR:
    case mu::ecUNEXPECTED_ARG:
        message = "Nieoczekiwane " + quoted(token) + ": brakuje działania lub liczby przed nim";
        break;
    default:
        message = token.empty() ? "Błąd w formule" : "Błąd w formule przy " + quoted(token);
        break;
    }
    return errorAt(std::move(message), place);
}

/// The place of a lone "=" (an assignment), or npos: ==, <=, >= and != compare.
std::size_t assignmentIn(const std::string &text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=')
            continue;
        // Example: in "v<=0" the '=' has '<' before it and is skipped. In "x=1" it is returned at
        // byte 1.
        const char before = i > 0 ? text[i - 1] : '\0';
        const char after = i + 1 < text.size() ? text[i + 1] : '\0';
        if (after == '=') {
            // Steps past the second '=' of "==", so that it is not judged again with '=' before
            // it.
            ++i;
            continue;
        }
        if (before == '<' || before == '>' || before == '!')
            continue;
        return i;
    }
    return std::string::npos;
}

bool isVariableName(const std::string &name)
{
    return std::any_of(std::begin(kFormulaVariables), std::end(kFormulaVariables),
                       [&](const char *v) { return name == v; });
}

} // namespace

// Impl lives on the heap behind unique_ptr, so the row addresses given to DefineVar stay valid
// when a Formula is moved.
struct Formula::Impl {
    explicit Impl(FormulaSyntax s)
        : syntax(s)
    {
        parser.SetDecSep(s.decimal);
        parser.SetArgSep(s.argumentSeparator);
        parser.SetThousandsSep(0);
        // The parser reads row[k] by address at each Eval(), so evaluate() changes inputs by
        // writing row alone.
        for (int k = 0; k < 4; ++k)
            parser.DefineVar(kFormulaVariables[k], &row[k]);
    }
    FormulaSyntax syntax;
    mu::Parser parser;
    double row[4] = {};  ///< the row being computed: t, x, v, a
    bool ready = false;
};

Formula::Formula(FormulaSyntax syntax)
    : m_impl(std::make_unique<Impl>(syntax))
{
}

Formula::~Formula() = default;
Formula::Formula(Formula &&) noexcept = default;
Formula &Formula::operator=(Formula &&) noexcept = default;

bool Formula::ready() const
{
    return m_impl->ready;
}

bool Formula::compile(const std::string &text, const std::vector<FormulaConstant> &constants, FormulaError &error)
{
    Impl &d = *m_impl;
    // Cleared first: a failed compile leaves the formula unusable even after an earlier success.
    d.ready = false;
    // Length in characters, not bytes: a formula of 300 two-byte Polish letters is still accepted.
    const int length = characterAt(text, text.size());
    if (std::size_t(length) > kMaxFormulaLength) {
        error = errorAt("Formuła jest za długa: najwyżej " + std::to_string(kMaxFormulaLength) + " znaków",
                        int(kMaxFormulaLength) + 1);
        return false;
    }
    if (const std::size_t at = assignmentIn(text); at != std::string::npos) {
        error = errorAt("Formuła może tylko liczyć: " + quoted("=") + " jest tu niedozwolone", characterAt(text, at));
        return false;
    }
    // Dropping the previous compile's constants keeps one that is no longer passed from staying
    // defined.
    d.parser.ClearConst();
    d.parser.DefineConst("_pi", 3.141592653589793238);
    d.parser.DefineConst("_e", 2.718281828459045235);
    for (const FormulaConstant &c : constants) {
        // A constant named t, x, v or a would clash with the variables bound in Impl.
        if (isVariableName(c.name)) {
            error = errorAt("Stała nie może się nazywać " + quoted(c.name) + ": to zmienna pomiaru", 0);
            return false;
        }
        try {
            d.parser.DefineConst(c.name, c.value);
        } catch (const mu::ParserError &) {
            error = errorAt("Niedozwolona nazwa stałej " + quoted(c.name)
                                + ": litery łacińskie, cyfry i _, na początku litera",
                            0);
            return false;
        }
    }
    try {
        // The evaluation here uses whatever row holds (zeros, or the last row computed), and its
        // value is discarded.
        d.parser.SetExpr(text);
        // The first evaluation compiles the formula, and refuses unknown names.
        d.parser.Eval();
    } catch (const mu::ParserError &e) {
        error = polish(e, text, d.syntax.argumentSeparator);
        return false;
    }
    d.ready = true;
    return true;
}

void Formula::evaluate(const double *t, const double *x, const double *v, const double *a, std::size_t n, double *out)
{
    // Row by row through the parser's compiled form: the library's own bulk call parses the
    // formula anew each time (about 4 ms), which only pays over a whole column in one call, and
    // even then is slower than this (0.30 s against 0.23 s for ten million rows).
    Impl &d = *m_impl;
    // A missing column's NaN is written once here. The loop below never overwrites it, so every
    // row sees NaN for that variable.
    const double *columns[] = {t, x, v, a};
    for (int k = 0; k < 4; ++k)
        if (!columns[k])
            d.row[k] = std::numeric_limits<double>::quiet_NaN();
    try {
        for (std::size_t i = 0; i < n; ++i) {
            for (int k = 0; k < 4; ++k)
                if (columns[k])
                    d.row[k] = columns[k][i];
            const double value = d.parser.Eval();
            // Infinities and NaN alike become NaN: 1/0 gives inf, stored as NaN, an empty cell.
            out[i] = std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
        }
    } catch (const mu::ParserError &) {
        // A compiled formula does not fail on numbers; should it, nothing it gave is shown.
        std::fill(out, out + n, std::numeric_limits<double>::quiet_NaN());
    }
}

double Formula::evaluate(double t, double x, double v, double a)
{
    double out = 0;
    // The one-row case goes through the column path with n = 1. out is always overwritten there,
    // by the value or by NaN.
    evaluate(&t, &x, &v, &a, 1, &out);
    return out;
}

} // namespace vora
