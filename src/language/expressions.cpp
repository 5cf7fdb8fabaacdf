/*
 * Evaluates numeric, vector and colour expressions while reading them: no tree is built, and each
 * function returns or fills in a finished value. Sums call terms, terms call factors, and a factor
 * in parentheses goes back to the sum, which gives the usual precedence. Control rests on one
 * token of lookahead, so a loop that meets a token it can't use pushes it back for its caller. The
 * parser carries the shared state: the nesting count, the flag telling that a real vector was met,
 * and one scratch list that both colour map builders fill before copying it into a new map.
 */
#include "language/expressions.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "language/braces.h"
#include "language/messages.h"
#include "language/parser.h"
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

bool full_expressions(const Parser& p) {
    return p.language_version >= FULL_EXPRESSIONS_VERSION;
}

void expect_token(Parser& p, int id) {
    next_token(p);
    if (p.token.id != id) fail_expected(p, id);
}

// Counts one level of parentheses for as long as it lives.
class Nested {
  public:
    explicit Nested(Parser& p) : p_(p) {
        if (++p.expressions.nesting > MAX_NESTING) fail(p, "Expression nested too deeply");
    }
    ~Nested() { --p_.expressions.nesting; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

  private:
    Parser& p_;
};

// Works from left to right, so 12 / 3 * 2 is 8 and not 2. The token that ends the term is pushed
// back because eval_float still has to test it for plus or minus.
double float_term(Parser& p) {
    double value = eval_float_factor(p);
    for (;;) {
        next_token(p);
        if (p.token.id == TOKEN_STAR) {
            value *= eval_float_factor(p);
        } else if (p.token.id == TOKEN_SLASH) {
            value /= eval_float_factor(p);
        } else {
            push_back_token(p);
            return value;
        }
    }
}

// Each operand is a whole vector, since a plain number is spread over the three components first:
// <8, 6, 4> / 2 divides by <2, 2, 2> and gives <4, 3, 2>.
void vector_term(Parser& p, Vector3& out) {
    eval_vector_factor(p, out);
    for (;;) {
        next_token(p);
        Vector3 factor;
        if (p.token.id == TOKEN_STAR) {
            eval_vector_factor(p, factor);
            out = mul(out, factor);
        } else if (p.token.id == TOKEN_SLASH) {
            eval_vector_factor(p, factor);
            out = {out.x / factor.x, out.y / factor.y, out.z / factor.z};
        } else {
            push_back_token(p);
            return;
        }
    }
}

// Every call empties the same list, so a reference from an earlier call must no longer be in use.
// The room is reserved again if the list was released in between.
std::vector<ColourMapEntry>& scratch(Parser& p) {
    if (p.expressions.scratch.capacity() < SCRATCH_ENTRIES) p.expressions.scratch.reserve(SCRATCH_ENTRIES);
    p.expressions.scratch.clear();
    return p.expressions.scratch;
}

// Compares representations, not values: 0.0 and -0.0 differ here, while two NaNs with the same
// bits match.
bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same_entry(const ColourMapEntry& a, const ColourMapEntry& b) {
    return same_bits(a.value, b.value) && same_bits(a.colour.red, b.colour.red) &&
           same_bits(a.colour.green, b.colour.green) && same_bits(a.colour.blue, b.colour.blue) &&
           same_bits(a.colour.filter, b.colour.filter);
}

// The caller must already have read the colour word; this tests the current token and reads on
// from there.
Colour read_colour_after(Parser& p, int colour_word) {
    if (p.token.id != colour_word) fail_expected(p, colour_word);
    Colour colour;
    eval_colour(p, colour);
    return colour;
}

}  // namespace

bool vector_seen(const Parser& p) {
    return p.expressions.vector_seen;
}
void clear_vector_seen(Parser& p) {
    p.expressions.vector_seen = false;
}

// Commas are optional, so <1 2 3> works. With full expressions a sign still binds to the left: in
// <1 -2 3> the first component is read as 1 - 2, and the third is then missing.
void accept_comma(Parser& p) {
    next_token(p);
    if (p.token.id != TOKEN_COMMA) push_back_token(p);
}

// The sign belongs to this factor alone and is applied last, so -(2 + 3) is -5 and - - 3 is 3.
double eval_float_factor(Parser& p) {
    // Signs are folded here rather than by recursion, so a long run of them cannot exhaust the stack.
    double sign = 1.0;
    for (;;) {
        next_token(p);
        if (p.token.id == TOKEN_DASH) {
            sign = -sign;
        } else if (p.token.id != TOKEN_PLUS) {
            break;
        }
    }
    switch (p.token.id) {
        case TOKEN_FLOAT:
            return sign * p.token.value;
        case TOKEN_FLOAT_ID:
            return sign * *static_cast<const double*>(p.token.data);
        case TOKEN_CLOCK:
            return sign * p.settings.frame_clock;
        case TOKEN_VERSION:
            return sign * p.language_version;
        case TOKEN_LEFT_PAREN: {
            Nested level(p);
            const double value = eval_float(p);
            expect_token(p, TOKEN_RIGHT_PAREN);
            return sign * value;
        }
        default:
            fail_expected_text(p, "float factor");
    }
}

// Subtraction groups from the left: 10 - 4 - 3 is 3. In older language versions a following plus
// or minus is left unread for the caller.
double eval_float(Parser& p) {
    if (!full_expressions(p)) return eval_float_factor(p);
    double value = float_term(p);
    for (;;) {
        next_token(p);
        if (p.token.id == TOKEN_PLUS) {
            value += float_term(p);
        } else if (p.token.id == TOKEN_DASH) {
            value -= float_term(p);
        } else {
            push_back_token(p);
            return value;
        }
    }
}

// Sets the vector flag for a literal, a declared vector or an axis, but not for a number.
// eval_vector relies on that difference to reject expressions made of floats alone.
void eval_vector_factor(Parser& p, Vector3& out) {
    bool negate = false;
    for (;;) {
        next_token(p);
        if (p.token.id == TOKEN_DASH) {
            negate = !negate;
        } else if (p.token.id != TOKEN_PLUS) {
            break;
        }
    }
    switch (p.token.id) {
        case TOKEN_LEFT_ANGLE:
            out.x = eval_float(p);
            accept_comma(p);
            out.y = eval_float(p);
            accept_comma(p);
            out.z = eval_float(p);
            expect_token(p, TOKEN_RIGHT_ANGLE);
            p.expressions.vector_seen = true;
            break;
        case TOKEN_VECTOR_ID:
            out = *static_cast<const Vector3*>(p.token.data);
            p.expressions.vector_seen = true;
            break;
        case TOKEN_X:
            out = {1, 0, 0};
            p.expressions.vector_seen = true;
            break;
        case TOKEN_Y:
            out = {0, 1, 0};
            p.expressions.vector_seen = true;
            break;
        case TOKEN_Z:
            out = {0, 0, 1};
            p.expressions.vector_seen = true;
            break;
        case TOKEN_LEFT_PAREN: {
            Nested level(p);
            // Calls the sum directly because eval_vector would clear the flag and insist on a
            // vector inside. In x * (2 + 1) the group is all floats, and the flag set by x has to
            // survive it.
            eval_vector_sum(p, out);
            expect_token(p, TOKEN_RIGHT_PAREN);
            break;
        }
        case TOKEN_FLOAT:
        case TOKEN_FLOAT_ID:
        case TOKEN_CLOCK:
        case TOKEN_VERSION: {
            // The factor reader fetches its own first token, so this one is handed back. Leading
            // signs are already consumed and are applied once, at the end of this function.
            push_back_token(p);
            const double f = eval_float_factor(p);
            out = {f, f, f};
            break;
        }
        default:
            fail_expected_text(p, "vector factor");
    }
    if (negate) out = -out;
}

// Numbers and vectors mix freely: 1 + x is <1, 1, 1> + <1, 0, 0>, giving <2, 1, 1>.
void eval_vector_sum(Parser& p, Vector3& out) {
    vector_term(p, out);
    for (;;) {
        next_token(p);
        Vector3 term;
        if (p.token.id == TOKEN_PLUS) {
            vector_term(p, term);
            out += term;
        } else if (p.token.id == TOKEN_DASH) {
            vector_term(p, term);
            out -= term;
        } else {
            push_back_token(p);
            return;
        }
    }
}

// With full expressions at least one operand must be a vector, which is known only after the whole
// sum is read. Older versions take a single factor and accept a bare number, so 2 becomes <2, 2,
// 2>.
void eval_vector(Parser& p, Vector3& out) {
    clear_vector_seen(p);
    if (!full_expressions(p)) {
        eval_vector_factor(p, out);
        return;
    }
    eval_vector_sum(p, out);
    if (!vector_seen(p)) fail(p, "Vector expected but float only expression found");
}

// A zero factor would flatten the object and leave the scaling without an inverse, so <2, 0, 3>
// becomes <2, 1, 3> with a warning. Negative factors pass unchanged.
void eval_scale_vector(Parser& p, Vector3& out) {
    eval_vector(p, out);
    if (out.x == 0.0) {
        out.x = 1.0;
        warn(p, "Illegal Value: Scale X by 0.0. Changed to 1.0\n", 0.0);
    }
    if (out.y == 0.0) {
        out.y = 1.0;
        warn(p, "Illegal Value: Scale Y by 0.0. Changed to 1.0\n", 0.0);
    }
    if (out.z == 0.0) {
        out.z = 1.0;
        warn(p, "Illegal Value: Scale Z by 0.0. Changed to 1.0\n", 0.0);
    }
}

// Reads an optional starting colour, then any number of single components that override it, the
// last one winning. After rgb <1, 0, 0> filter 0.5 the red stays 1 and the filter becomes 0.5. If
// no colour word follows at all, the result is the default colour and no token is consumed.
void eval_colour(Parser& p, Colour& out) {
    next_token(p);
    switch (p.token.id) {
        case TOKEN_COLOUR_ID:
            out = *static_cast<const Colour*>(p.token.data);
            break;
        case TOKEN_RGB:
        case TOKEN_RGBF: {
            // Noted now because the reads below replace the current token.
            const bool with_filter = p.token.id == TOKEN_RGBF;
            expect_token(p, TOKEN_LEFT_ANGLE);
            out.red = eval_float(p);
            accept_comma(p);
            out.green = eval_float(p);
            accept_comma(p);
            out.blue = eval_float(p);
            out.filter = 0.0;
            if (with_filter) {
                accept_comma(p);
                out.filter = eval_float(p);
            }
            expect_token(p, TOKEN_RIGHT_ANGLE);
            break;
        }
        default:
            // The caller's old value is dropped, and the token goes back so that the loop below
            // can treat it as a component keyword.
            out = Colour{};
            push_back_token(p);
            break;
    }
    for (;;) {
        next_token(p);
        switch (p.token.id) {
            case TOKEN_COLOUR_ID:
                warn(p, "Previous color overwritten.", 1.5);
                // Replaces the whole colour, including components set earlier in this loop.
                out = *static_cast<const Colour*>(p.token.data);
                break;
            case TOKEN_RED:
                out.red = eval_float(p);
                break;
            case TOKEN_GREEN:
                out.green = eval_float(p);
                break;
            case TOKEN_BLUE:
                out.blue = eval_float(p);
                break;
            case TOKEN_FILTER:
                out.filter = eval_float(p);
                break;
            case TOKEN_ALPHA:
                warn(p, "Keyword ALPHA discontinued.  Use FILTER instead.", 1.55);
                out.filter = eval_float(p);
                break;
            default:
                push_back_token(p);
                return;
        }
    }
}

// Accepts either a declared map or a list of groups, each with one position and colour or two of
// both. The caller receives a counted reference in the first case and a newly allocated map in the
// second.
ColourMap* eval_colour_map(Parser& p) {
    expect_open_brace(p, TOKEN_COLOUR_MAP);
    next_token(p);
    if (p.token.id == TOKEN_COLOUR_MAP_ID) {
        // The reference is taken only once the body is complete, so that a missing brace
        // leaves the declared map's count as it was.
        auto* shared = static_cast<ColourMap*>(p.token.data);
        expect_close_brace(p);
        return take_colour_map(shared);
    }
    push_back_token(p);

    std::vector<ColourMapEntry>& entries = scratch(p);
    for (;;) {
        next_token(p);
        if (p.token.id != TOKEN_LEFT_SQUARE) {
            push_back_token(p);
            break;
        }
        const double first = eval_float(p);
        accept_comma(p);
        next_token(p);
        // The token after the first number decides the form: a colour word means a single entry,
        // anything else must start the second position.
        if (p.token.id == TOKEN_COLOUR) {
            entries.push_back({first, read_colour_after(p, TOKEN_COLOUR)});
        } else {
            push_back_token(p);
            const double second = eval_float(p);
            next_token(p);
            const Colour first_colour = read_colour_after(p, TOKEN_COLOUR);
            next_token(p);
            const Colour second_colour = read_colour_after(p, TOKEN_COLOUR);
            entries.push_back({first, first_colour});
            entries.push_back({second, second_colour});
        }
        // Tested after the group is added and before duplicates are dropped: 39 entries pass, 40
        // end the parse.
        if (entries.size() + 1 > SCRATCH_ENTRIES) fail(p, "Colour_Map too long");
        expect_token(p, TOKEN_RIGHT_SQUARE);
    }
    if (entries.empty()) fail(p, "Must have at least one color in colour map");

    // Two groups that share an end point and colour give that entry once.
    auto map = std::make_unique<ColourMap>();
    map->entries.reserve(entries.size());
    // Only neighbours are compared. Groups [0, 0.5 A B] and [0.5, 1 B C] give three entries, but
    // if the second began with another colour both entries at 0.5 would stay, making a sharp edge.
    for (const ColourMapEntry& entry : entries)
        if (map->entries.empty() || !same_entry(map->entries.back(), entry)) map->entries.push_back(entry);
    expect_close_brace(p);
    return map.release();
}

// Reads colours without braces and numbers them 0, 1, 2 by position. Missing ones are filled up to
// the expected count, while extra ones are kept up to the scratch limit.
ColourMap* eval_colour_list(Parser& p, int expected) {
    std::vector<ColourMapEntry>& entries = scratch(p);
    for (;;) {
        next_token(p);
        if (p.token.id != TOKEN_COLOUR) {
            push_back_token(p);
            break;
        }
        if (entries.size() >= SCRATCH_ENTRIES) fail(p, "Too many colors");
        Colour colour;
        eval_colour(p, colour);
        entries.push_back({static_cast<double>(entries.size()), colour});
    }
    const int given = static_cast<int>(entries.size());
    if (given < expected) {
        // Fills every gap with the default colour first; the lines below then overwrite particular
        // slots. With 3 expected and 1 given, slot 0 keeps the colour read, and slots 1 and 2 get
        // their fixed colours.
        for (int i = given; i < expected; ++i) entries.push_back({static_cast<double>(i), Colour{}});
        if (expected == 3) entries[2] = {2.0, {1, 0, 0, 0}};
        if (given < 2 && expected > 1) entries[1] = {1.0, {0, 1, 0, 0}};
        if (given == 0) entries[0] = {0.0, {0, 0, 1, 0}};
    }
    // Reached only when none were given and none expected, so callers that expect no colours must
    // be ready for a null result.
    if (entries.empty()) return nullptr;
    auto map = std::make_unique<ColourMap>();
    map->entries = entries;
    return map.release();
}

// Clearing alone would keep the capacity, so shrinking is requested too.
void release_colour_map_scratch(Parser& p) {
    p.expressions.scratch.clear();
    p.expressions.scratch.shrink_to_fit();
}

}  // namespace zeltra
