#pragma once

// Columns of the class's own formulas: a quantity such as the cart's kinetic energy computed from
// each measurement's t, x, v and a and constants the class names (its mass, g). Plain C++,
// knowing nothing of Qt, windows or ports.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vora {

/// A named constant a formula may use, e.g. m = 0,5 kg.
struct FormulaConstant {
    std::string name;   ///< letters, digits and "_", beginning with a letter
    double value = 0;
    std::string unit;   ///< for the class to read; the formula uses the value alone
};

/// How numbers and a function's arguments are written in a formula: by default as in a Polish
/// spreadsheet, 0,5 and max(v; 0).
struct FormulaSyntax {
    char decimal = ',';
    char argumentSeparator = ';';
};

/// What is wrong with a formula, in Polish, and where.
struct FormulaError {
    std::string message;  ///< UTF-8, ending with the place where one is known: "... (znak 5)"
    int place = 0;        ///< 1-based character of the formula where the fault lies; 0: the whole formula
};

/// The longest formula taken, characters: a formula is a line a class writes, and a longer one is
/// far more likely pasted by mistake.
inline constexpr std::size_t kMaxFormulaLength = 300;

/// The measurement's own variables: time, position, velocity, acceleration.
inline constexpr const char *kFormulaVariables[] = {"t", "x", "v", "a"};

/// One formula, compiled once and evaluated over many measurements.
///
/// The formula is an expression of t, x, v, a and the named constants, with + - * / ^, brackets,
/// comparisons and the usual functions (sqrt, sin, abs, min, max, ...). It can only compute:
/// assignment ("=") is refused. A row whose result is not a finite number (a division by zero,
/// the root of a negative, a value the measurement could not give) is NaN: an empty cell.
class Formula {
public:
    explicit Formula(FormulaSyntax syntax = {});
    ~Formula();
    Formula(Formula &&) noexcept;
    Formula &operator=(Formula &&) noexcept;

    /// Takes `text` (UTF-8) with `constants`; false, with `error` filled, where it cannot be
    /// computed: an unknown name, a misplaced sign, a missing bracket, an empty or over-long
    /// formula, an assignment, a constant whose name is not allowed or is t, x, v or a.
    bool compile(const std::string &text, const std::vector<FormulaConstant> &constants, FormulaError &error);
    /// Whether a formula has been compiled.
    bool ready() const;

    /// The formula of row i, for rows [0, n), into out[i]. A variable given as nullptr is NaN
    /// in every row (a formula that does not use it is not affected). Only after compile()
    /// succeeded.
    void evaluate(const double *t, const double *x, const double *v, const double *a, std::size_t n, double *out);
    /// One row.
    double evaluate(double t, double x, double v, double a);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vora
