/*
 * Turns the words of a scene into numbered names and keeps the value each one was declared with. A
 * word gets an index through find_or_add_symbol, resolve_identifier turns that index into a token
 * carrying the value's kind and pointer, and parse_declaration reads a new value and stores it at
 * the same index. The names and values run in parallel, with slot 0 kept empty so that index 0 can
 * mean "not found". reset_symbol_table must run before the first name is entered, since it creates
 * that slot. A parser with whole_scene set looks names up in that parser's tables and throws
 * NeedsReadingInOrder where it would have to change them.
 */
#include "language/symbols.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <vector>

#include "base/options.h"  // the case mode constants
#include "base/report.h"
#include "geometry/colour.h"
#include "geometry/heap_values.h"
#include "geometry/matrix.h"
#include "geometry/vector.h"
#include "language/braces.h"
#include "language/expressions.h"
#include "language/messages.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "language/tokens.h"
#include "textures/colour_map.h"

namespace zeltra {

// Indexed by declared kind, so the order here must match the numbering of the DECLARED_ constants;
// resolve_identifier and read_with_reader both index it directly.
const int DECLARED_TOKENS[DECLARED_KIND_COUNT] = {
    TOKEN_COLOUR_ID,     TOKEN_VECTOR_ID,    TOKEN_FLOAT_ID,   TOKEN_PIGMENT_ID,
    TOKEN_NORMAL_ID,     TOKEN_FINISH_ID,    TOKEN_TEXTURE_ID, TOKEN_OBJECT_ID,
    TOKEN_COLOUR_MAP_ID, TOKEN_TRANSFORM_ID, TOKEN_CAMERA_ID,
};

namespace {

// The names reserved room for at the start of a scene.
constexpr std::size_t FIRST_RESERVE = 1024;

// Folds ASCII capitals only, independent of the locale: 'Q' becomes 'q', while digits, underscores
// and bytes above 127 stay as they are.
char fold_char(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded(std::string_view word) {
    std::string out(word);
    for (char& c : out) c = fold_char(c);
    return out;
}

// True for a name without a value and for a name of each declared kind, so a reserved word after
// the declare keyword is refused.
bool is_identifier_token(int id) {
    if (id == TOKEN_UNDECLARED_ID) return true;
    for (int token : DECLARED_TOKENS)
        if (token == id) return true;
    return false;
}

// "a pigment", "an object": the kinds whose values are read by a reader of their own.
const char* kind_phrase(int kind) {
    switch (kind) {
        case DECLARED_PIGMENT:
            return "a pigment";
        case DECLARED_NORMAL:
            return "a normal";
        case DECLARED_FINISH:
            return "a finish";
        case DECLARED_TEXTURE:
            return "a texture";
        case DECLARED_OBJECT:
            return "an object";
        case DECLARED_CAMERA:
            return "a camera";
        default:
            return "a value";
    }
}

// The value of a kind read by its installed reader, after the redefinition rule.
DeclaredValue read_with_reader(Parser& p, int kind, int previous) {
    // Checked before the reader runs, so a change of kind is reported at the start of the value
    // and not after its whole body.
    check_redefinition(p, previous, DECLARED_TOKENS[kind]);
    const DeclaredValueReader reader = p.symbols.readers[kind];
    if (!reader) {
        char text[96];
        std::snprintf(text, sizeof text, "Cannot declare %s: this build cannot read one yet",
                      kind_phrase(kind));
        fail(p, text);
    }
    return {kind, reader(p)};
}

}  // namespace

// A kind outside the table is ignored. Until a reader is installed for a kind, declaring a value
// of that kind ends in the "cannot read one yet" error.
void set_declared_value_reader(Parser& p, int kind, DeclaredValueReader reader) {
    if (kind >= 0 && kind < DECLARED_KIND_COUNT) p.symbols.readers[kind] = reader;
}

void reset_symbol_table(Parser& p) {
    clear_symbol_table(p);
    // One more than the limit, for slot 0: a limit of 1000 reserves 1001 entries, while a limit of
    // 5000 reserves only 1024 and lets the vector grow. A negative limit counts as 0.
    const auto slots = static_cast<std::size_t>(std::max(p.settings.max_symbols, 0)) + 1;
    try {
        p.symbols.names.reserve(std::min(FIRST_RESERVE, slots));
    } catch (const std::bad_alloc&) {
        fail_out_of_memory(p, "symbol table");
    }
}

void clear_symbol_table(Parser& p) {
    destroy_declared_values(p);
    // Puts the empty slot 0 back, matched by the single value left below; without it the first
    // name would get index 0 and look as if it were not found.
    p.symbols.names.assign(1, std::string());
    p.symbols.names.shrink_to_fit();
    p.symbols.exact.clear();
    p.symbols.caseless.clear();
    p.symbols.values.clear();
    p.symbols.values.resize(1);
}

namespace {

// The table a parser resolves names in: its own, or the whole scene's for a part read apart.
const SymbolTables& tables_of(const Parser& p) {
    return p.whole_scene ? p.whole_scene->symbols : p.symbols;
}

// The index of a name already entered, or 0.
int find_symbol(const SymbolTables& t, int case_mode, std::string_view word) {
    // Only CASE_MODE_NO uses the folded table; the other modes match the exact spelling.
    if (case_mode == CASE_MODE_NO) {
        // Scanned words fit the buffer, so a lookup allocates nothing.
        std::array<char, 64> buffer;
        std::string long_key;
        std::string_view key;
        // A word of up to 64 characters is folded on the stack; a longer one takes the allocating
        // path, with the same result.
        if (word.size() <= buffer.size()) {
            for (std::size_t i = 0; i < word.size(); ++i) buffer[i] = fold_char(word[i]);
            key = {buffer.data(), word.size()};
        } else {
            long_key = folded(word);
            key = long_key;
        }
        if (auto it = t.caseless.find(key); it != t.caseless.end()) return it->second;
    } else if (auto it = t.exact.find(word); it != t.exact.end()) {
        return it->second;
    }
    return 0;
}

}  // namespace

int find_or_add_symbol(Parser& p, std::string_view word) {
    if (p.whole_scene) {
        // A part read apart enters no names: the index a new one gets depends on every statement
        // before it, and entering it may end the run.
        const int index = find_symbol(tables_of(p), p.case_mode, word);
        // Index 0 is never a real name, so it can only mean that the whole scene has not entered
        // this word.
        if (index == 0) throw NeedsReadingInOrder{};
        return index;
    }
    SymbolTables& t = p.symbols;
    if (const int index = find_symbol(t, p.case_mode, word); index != 0) return index;
    const int count = static_cast<int>(t.names.size()) - 1;
    // With a limit of 1000, the name that would get index 1000 ends the run, so the last usable
    // index is 999.
    if (count + 1 >= p.settings.max_symbols) {
        print_err("\nToo many symbols. Use +ms### option to raise Max_Symbols\n");
        exit_program(1);
    }
    const int index = count + 1;
    try {
        t.names.emplace_back(word);
        // Keeps the values as long as the names, so the new index is valid in both.
        t.values.resize(t.names.size());
        t.exact.emplace(std::string(word), index);
        // try_emplace leaves an existing entry alone, so the first spelling wins. If Foo gets
        // index 1 and foo index 2 while case matters, a later caseless lookup of FOO finds 1.
        t.caseless.try_emplace(folded(word), index);
    } catch (const std::bad_alloc&) {
        scanner_error(p, "Out of Memory. Cannot allocate space for identifier");
    }
    return index;
}

// Slot 0 is not counted, so the result is also the highest index in use.
int symbol_count(const Parser& p) {
    return static_cast<int>(tables_of(p).names.size()) - 1;
}

// An index past the end throws std::out_of_range, and index 0 gives the empty string.
const std::string& symbol_name(const Parser& p, int index) {
    return tables_of(p).names.at(static_cast<std::size_t>(index));
}

// Counts names given a first value; declaring a name again does not raise it.
int declared_count(const Parser& p) {
    return p.symbols.declared;
}

// Rewrites the current token in place. The data pointer is borrowed from the table and stays
// usable only until that name is redeclared or the values are destroyed. For a name without a
// value only the id is set, so data must not be read then.
void resolve_identifier(Parser& p, int index) {
    const auto slot = static_cast<std::size_t>(index);
    const std::vector<DeclaredValue>& values = tables_of(p).values;
    if (slot >= values.size() || values[slot].kind == DECLARED_NONE) {
        p.token.id = TOKEN_UNDECLARED_ID;
        return;
    }
    const DeclaredValue& value = values[slot];
    p.token.id = DECLARED_TOKENS[value.kind];
    p.token.data = value.value.get();
}

// A name may take a new value of its own kind only: a float can be declared again as a float, but
// not as a vector.
void check_redefinition(Parser& p, int previous, int token) {
    if (previous == TOKEN_UNDECLARED_ID || previous == token) return;
    char text[128];
    std::snprintf(text, sizeof text, "Attempted to redefine %s as %s", token_text(previous),
                  token_text(token));
    fail(p, text);
}

// Starts after the declare keyword and reads the name, the equals sign and the value. The first
// token of the value picks the branch, and the finished value replaces the slot's content in one
// step at the end.
void parse_declaration(Parser& p) {
    // Declarations change the table every later statement reads.
    if (p.whole_scene) throw NeedsReadingInOrder{};
    next_token(p);
    // Kept aside because the next next_token overwrites the token, while the redefinition checks
    // below still need the name's old kind.
    const int previous = p.token.id;
    if (!is_identifier_token(previous)) fail_expected(p, TOKEN_UNDECLARED_ID);
    // Held as an index, not a reference: reading the value may enter new names, which can make the
    // values vector reallocate.
    const auto slot = static_cast<std::size_t>(p.token.symbol_index);
    // The count goes up only for a name without a value, as the && skips the increment on a
    // redefinition.
    if (previous == TOKEN_UNDECLARED_ID && ++p.symbols.declared > MAX_DECLARED)
        fail(p, "Too many constants \"DECLARED\"");

    next_token(p);
    if (p.token.id != TOKEN_EQUALS) fail_expected(p, TOKEN_EQUALS);

    // Until the new value is complete the name keeps denoting its old value (or stays undeclared).
    DeclaredValue fresh;
    next_token(p);
    switch (p.token.id) {
        case TOKEN_COLOUR: {
            check_redefinition(p, previous, TOKEN_COLOUR_ID);
            auto colour = new_colour();
            eval_colour(p, *colour);
            fresh = {DECLARED_COLOUR, own_value(colour.release())};
            break;
        }
        case TOKEN_CLOCK:
        case TOKEN_DASH:
        case TOKEN_FLOAT_ID:
        case TOKEN_FLOAT:
        case TOKEN_LEFT_ANGLE:
        case TOKEN_LEFT_PAREN:
        case TOKEN_PLUS:
        case TOKEN_VECTOR_ID:
        case TOKEN_VERSION:
        case TOKEN_X:
        case TOKEN_Y:
        case TOKEN_Z: {
            // The expression reader must see the first token itself, for example the minus sign or
            // the opening angle bracket.
            push_back_token(p);
            // The flag has to be cleared first, or a vector read by an earlier expression would
            // turn this float into a vector.
            clear_vector_seen(p);
            Vector3 v;
            eval_vector_sum(p, v);
            // Only now is the kind known: a vector if any vector-valued factor took part.
            if (vector_seen(p)) {
                check_redefinition(p, previous, TOKEN_VECTOR_ID);
                auto vector = new_vector();
                *vector = v;
                fresh = {DECLARED_VECTOR, own_value(vector.release())};
            } else {
                check_redefinition(p, previous, TOKEN_FLOAT_ID);
                auto number = new_float();
                *number = v.x;
                fresh = {DECLARED_FLOAT, own_value(number.release())};
            }
            break;
        }
        case TOKEN_COLOUR_MAP: {
            check_redefinition(p, previous, TOKEN_COLOUR_MAP_ID);
            ColourMap* map = eval_colour_map(p);
            // The map goes back through release_colour_map, so it needs a deleter of its own
            // instead of own_value.
            fresh = {DECLARED_COLOUR_MAP,
                     OwnedValue(map, [](void* p) { release_colour_map(static_cast<ColourMap*>(p)); })};
            break;
        }
        case TOKEN_TRANSFORM:
            check_redefinition(p, previous, TOKEN_TRANSFORM_ID);
            fresh = {DECLARED_TRANSFORM, own_value(parse_transform_body(p).release())};
            break;
        case TOKEN_PIGMENT:
            fresh = read_with_reader(p, DECLARED_PIGMENT, previous);
            break;
        case TOKEN_NORMAL:
            fresh = read_with_reader(p, DECLARED_NORMAL, previous);
            break;
        case TOKEN_FINISH:
            fresh = read_with_reader(p, DECLARED_FINISH, previous);
            break;
        case TOKEN_CAMERA:
            fresh = read_with_reader(p, DECLARED_CAMERA, previous);
            break;
        case TOKEN_TEXTURE:
            fresh = read_with_reader(p, DECLARED_TEXTURE, previous);
            break;
        default:
            // Any other token is taken as the start of an object. It is pushed back because the
            // object reader needs that word to tell which shape follows, whereas the branches
            // above have already used up their keyword.
            push_back_token(p);
            fresh = read_with_reader(p, DECLARED_OBJECT, previous);
            break;
    }
    // The old value of the same kind, if any, is released by this assignment.
    p.symbols.values[slot] = std::move(fresh);
}

// Reads a braced list of steps and chains them onto a new transform in the order written, so
// swapping two steps in the scene can change the result. Empty braces return the new transform
// unchanged.
std::unique_ptr<Transform> parse_transform_body(Parser& p) {
    std::unique_ptr<Transform> result = new_transform();
    expect_open_brace(p, TOKEN_TRANSFORM);
    for (bool more = true; more;) {
        next_token(p);
        Transform step;
        Vector3 v;
        switch (p.token.id) {
            case TOKEN_TRANSLATE:
                eval_vector(p, v);
                make_translate_transform(step, v);
                chain_transform(*result, step);
                break;
            case TOKEN_ROTATE:
                eval_vector(p, v);
                make_rotate_transform(step, v);
                chain_transform(*result, step);
                break;
            case TOKEN_SCALE:
                eval_scale_vector(p, v);
                make_scale_transform(step, v);
                chain_transform(*result, step);
                break;
            case TOKEN_TRANSFORM_ID:
                // A declared transform ends the list: only the closing brace may follow it.
                chain_transform(*result, *static_cast<const Transform*>(p.token.data));
                more = false;
                break;
            // Whatever ends the list is pushed back, so expect_close_brace either accepts it as
            // the brace or reports it.
            default:
                push_back_token(p);
                more = false;
                break;
        }
    }
    expect_close_brace(p);
    return result;
}

// Empties the values but keeps the names and their indices, so a name looked up afterwards has no
// value. Pointers handed out earlier through the token's data must not be used after this.
void destroy_declared_values(Parser& p) {
    for (DeclaredValue& value : p.symbols.values) value = DeclaredValue{};
    p.symbols.declared = 0;
}

}  // namespace zeltra
