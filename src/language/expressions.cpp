#include "language/expressions.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/options.h"
#include "language/braces.h"
#include "language/messages.h"
#include "language/tokenizer.h"
#include "language/tokens.h"

namespace zeltra {

namespace {

// Before this language version an expression is a single factor.
constexpr double FULL_EXPRESSIONS_VERSION = 1.5;
// Colour maps hold one entry less than the scratch has room for.
constexpr std::size_t SCRATCH_ENTRIES = 40;
// Parentheses nested deeper than this end the parse instead of the stack.
constexpr int MAX_NESTING = 256;

struct ExpressionState {
    bool vector_seen = false;
    int nesting = 0;
    std::vector<ColourMapEntry> scratch;  // entries of the colour map or list being read
};
ExpressionState g_state;

bool full_expressions() {
    return options().Language_Version >= FULL_EXPRESSIONS_VERSION;
}

void expect_token(int id) {
    next_token();
    if (CurrentToken.id != id) fail_expected(id);
}

// Counts one level of parentheses for as long as it lives.
class Nested {
  public:
    Nested() {
        if (++g_state.nesting > MAX_NESTING) fail("Expression nested too deeply");
    }
    ~Nested() { --g_state.nesting; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
};

double float_term() {
    double value = eval_float_factor();
    for (;;) {
        next_token();
        if (CurrentToken.id == TOKEN_STAR) {
            value *= eval_float_factor();
        } else if (CurrentToken.id == TOKEN_SLASH) {
            value /= eval_float_factor();
        } else {
            push_back_token();
            return value;
        }
    }
}

void vector_term(Vector3& out) {
    eval_vector_factor(out);
    for (;;) {
        next_token();
        Vector3 factor;
        if (CurrentToken.id == TOKEN_STAR) {
            eval_vector_factor(factor);
            out = mul(out, factor);
        } else if (CurrentToken.id == TOKEN_SLASH) {
            eval_vector_factor(factor);
            out = {out.x / factor.x, out.y / factor.y, out.z / factor.z};
        } else {
            push_back_token();
            return;
        }
    }
}

std::vector<ColourMapEntry>& scratch() {
    if (g_state.scratch.capacity() < SCRATCH_ENTRIES) g_state.scratch.reserve(SCRATCH_ENTRIES);
    g_state.scratch.clear();
    return g_state.scratch;
}

bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same_entry(const ColourMapEntry& a, const ColourMapEntry& b) {
    return same_bits(a.value, b.value) && same_bits(a.colour.red, b.colour.red) &&
           same_bits(a.colour.green, b.colour.green) && same_bits(a.colour.blue, b.colour.blue) &&
           same_bits(a.colour.filter, b.colour.filter);
}

Colour read_colour_after(int colour_word) {
    if (CurrentToken.id != colour_word) fail_expected(colour_word);
    Colour colour;
    eval_colour(colour);
    return colour;
}

}  // namespace

bool vector_seen() {
    return g_state.vector_seen;
}
void clear_vector_seen() {
    g_state.vector_seen = false;
}

void accept_comma() {
    next_token();
    if (CurrentToken.id != TOKEN_COMMA) push_back_token();
}

double eval_float_factor() {
    // Signs are folded here rather than by recursion, so a long run of them cannot exhaust the stack.
    double sign = 1.0;
    for (;;) {
        next_token();
        if (CurrentToken.id == TOKEN_DASH) {
            sign = -sign;
        } else if (CurrentToken.id != TOKEN_PLUS) {
            break;
        }
    }
    switch (CurrentToken.id) {
        case TOKEN_FLOAT:
            return sign * CurrentToken.value;
        case TOKEN_FLOAT_ID:
            return sign * *static_cast<const double*>(CurrentToken.data);
        case TOKEN_CLOCK:
            return sign * options().frame_clock;
        case TOKEN_VERSION:
            return sign * options().Language_Version;
        case TOKEN_LEFT_PAREN: {
            Nested level;
            const double value = eval_float();
            expect_token(TOKEN_RIGHT_PAREN);
            return sign * value;
        }
        default:
            fail_expected_text("float factor");
    }
}

double eval_float() {
    if (!full_expressions()) return eval_float_factor();
    double value = float_term();
    for (;;) {
        next_token();
        if (CurrentToken.id == TOKEN_PLUS) {
            value += float_term();
        } else if (CurrentToken.id == TOKEN_DASH) {
            value -= float_term();
        } else {
            push_back_token();
            return value;
        }
    }
}

void eval_vector_factor(Vector3& out) {
    bool negate = false;
    for (;;) {
        next_token();
        if (CurrentToken.id == TOKEN_DASH) {
            negate = !negate;
        } else if (CurrentToken.id != TOKEN_PLUS) {
            break;
        }
    }
    switch (CurrentToken.id) {
        case TOKEN_LEFT_ANGLE:
            out.x = eval_float();
            accept_comma();
            out.y = eval_float();
            accept_comma();
            out.z = eval_float();
            expect_token(TOKEN_RIGHT_ANGLE);
            g_state.vector_seen = true;
            break;
        case TOKEN_VECTOR_ID:
            out = *static_cast<const Vector3*>(CurrentToken.data);
            g_state.vector_seen = true;
            break;
        case TOKEN_X:
            out = {1, 0, 0};
            g_state.vector_seen = true;
            break;
        case TOKEN_Y:
            out = {0, 1, 0};
            g_state.vector_seen = true;
            break;
        case TOKEN_Z:
            out = {0, 0, 1};
            g_state.vector_seen = true;
            break;
        case TOKEN_LEFT_PAREN: {
            Nested level;
            eval_vector_sum(out);
            expect_token(TOKEN_RIGHT_PAREN);
            break;
        }
        case TOKEN_FLOAT:
        case TOKEN_FLOAT_ID:
        case TOKEN_CLOCK:
        case TOKEN_VERSION: {
            push_back_token();
            const double f = eval_float_factor();
            out = {f, f, f};
            break;
        }
        default:
            fail_expected_text("vector factor");
    }
    if (negate) out = -out;
}

void eval_vector_sum(Vector3& out) {
    vector_term(out);
    for (;;) {
        next_token();
        Vector3 term;
        if (CurrentToken.id == TOKEN_PLUS) {
            vector_term(term);
            out += term;
        } else if (CurrentToken.id == TOKEN_DASH) {
            vector_term(term);
            out -= term;
        } else {
            push_back_token();
            return;
        }
    }
}

void eval_vector(Vector3& out) {
    clear_vector_seen();
    if (!full_expressions()) {
        eval_vector_factor(out);
        return;
    }
    eval_vector_sum(out);
    if (!vector_seen()) fail("Vector expected but float only expression found");
}

void eval_scale_vector(Vector3& out) {
    eval_vector(out);
    if (out.x == 0.0) {
        out.x = 1.0;
        warn("Illegal Value: Scale X by 0.0. Changed to 1.0\n", 0.0);
    }
    if (out.y == 0.0) {
        out.y = 1.0;
        warn("Illegal Value: Scale Y by 0.0. Changed to 1.0\n", 0.0);
    }
    if (out.z == 0.0) {
        out.z = 1.0;
        warn("Illegal Value: Scale Z by 0.0. Changed to 1.0\n", 0.0);
    }
}

void eval_colour(Colour& out) {
    next_token();
    switch (CurrentToken.id) {
        case TOKEN_COLOUR_ID:
            out = *static_cast<const Colour*>(CurrentToken.data);
            break;
        case TOKEN_RGB:
        case TOKEN_RGBF: {
            const bool with_filter = CurrentToken.id == TOKEN_RGBF;
            expect_token(TOKEN_LEFT_ANGLE);
            out.red = eval_float();
            accept_comma();
            out.green = eval_float();
            accept_comma();
            out.blue = eval_float();
            out.filter = 0.0;
            if (with_filter) {
                accept_comma();
                out.filter = eval_float();
            }
            expect_token(TOKEN_RIGHT_ANGLE);
            break;
        }
        default:
            out = Colour{};
            push_back_token();
            break;
    }
    for (;;) {
        next_token();
        switch (CurrentToken.id) {
            case TOKEN_COLOUR_ID:
                warn("Previous color overwritten.", 1.5);
                out = *static_cast<const Colour*>(CurrentToken.data);
                break;
            case TOKEN_RED:
                out.red = eval_float();
                break;
            case TOKEN_GREEN:
                out.green = eval_float();
                break;
            case TOKEN_BLUE:
                out.blue = eval_float();
                break;
            case TOKEN_FILTER:
                out.filter = eval_float();
                break;
            case TOKEN_ALPHA:
                warn("Keyword ALPHA discontinued.  Use FILTER instead.", 1.55);
                out.filter = eval_float();
                break;
            default:
                push_back_token();
                return;
        }
    }
}

ColourMap* eval_colour_map() {
    expect_open_brace(TOKEN_COLOUR_MAP);
    next_token();
    if (CurrentToken.id == TOKEN_COLOUR_MAP_ID) {
        // The reference is taken only once the body is complete, so that a missing brace
        // leaves the declared map's count as it was.
        auto* shared = static_cast<ColourMap*>(CurrentToken.data);
        expect_close_brace();
        return take_colour_map(shared);
    }
    push_back_token();

    std::vector<ColourMapEntry>& entries = scratch();
    for (;;) {
        next_token();
        if (CurrentToken.id != TOKEN_LEFT_SQUARE) {
            push_back_token();
            break;
        }
        const double first = eval_float();
        accept_comma();
        next_token();
        if (CurrentToken.id == TOKEN_COLOUR) {
            entries.push_back({first, read_colour_after(TOKEN_COLOUR)});
        } else {
            push_back_token();
            const double second = eval_float();
            next_token();
            const Colour first_colour = read_colour_after(TOKEN_COLOUR);
            next_token();
            const Colour second_colour = read_colour_after(TOKEN_COLOUR);
            entries.push_back({first, first_colour});
            entries.push_back({second, second_colour});
        }
        if (entries.size() + 1 > SCRATCH_ENTRIES) fail("Colour_Map too long");
        expect_token(TOKEN_RIGHT_SQUARE);
    }
    if (entries.empty()) fail("Must have at least one color in colour map");

    // Two groups that share an end point and colour give that entry once.
    auto map = std::make_unique<ColourMap>();
    map->entries.reserve(entries.size());
    for (const ColourMapEntry& entry : entries)
        if (map->entries.empty() || !same_entry(map->entries.back(), entry)) map->entries.push_back(entry);
    expect_close_brace();
    return map.release();
}

ColourMap* eval_colour_list(int expected) {
    std::vector<ColourMapEntry>& entries = scratch();
    for (;;) {
        next_token();
        if (CurrentToken.id != TOKEN_COLOUR) {
            push_back_token();
            break;
        }
        if (entries.size() >= SCRATCH_ENTRIES) fail("Too many colors");
        Colour colour;
        eval_colour(colour);
        entries.push_back({static_cast<double>(entries.size()), colour});
    }
    const int given = static_cast<int>(entries.size());
    if (given < expected) {
        for (int i = given; i < expected; ++i) entries.push_back({static_cast<double>(i), Colour{}});
        if (expected == 3) entries[2] = {2.0, {1, 0, 0, 0}};
        if (given < 2 && expected > 1) entries[1] = {1.0, {0, 1, 0, 0}};
        if (given == 0) entries[0] = {0.0, {0, 0, 1, 0}};
    }
    if (entries.empty()) return nullptr;
    auto map = std::make_unique<ColourMap>();
    map->entries = entries;
    return map.release();
}

void release_colour_map_scratch() {
    g_state.scratch.clear();
    g_state.scratch.shrink_to_fit();
}

}  // namespace zeltra
