// Names in a scene: the symbol name table that numbers every distinct identifier, and the
// declared-value table that gives a declared identifier its kind and value.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zeltra {

class Parser;
struct Transform;

// Kinds of declared values. An identifier of each kind reads as the token in DECLARED_TOKENS.
inline constexpr int DECLARED_NONE = -1;
inline constexpr int DECLARED_COLOUR = 0;      // Colour
inline constexpr int DECLARED_VECTOR = 1;      // Vector3
inline constexpr int DECLARED_FLOAT = 2;       // double
inline constexpr int DECLARED_PIGMENT = 3;     // Pigment
inline constexpr int DECLARED_NORMAL = 4;      // Tnormal
inline constexpr int DECLARED_FINISH = 5;      // Finish
inline constexpr int DECLARED_TEXTURE = 6;     // Texture list
inline constexpr int DECLARED_OBJECT = 7;      // Object (may be empty)
inline constexpr int DECLARED_COLOUR_MAP = 8;  // ColourMap, shared by reference count
inline constexpr int DECLARED_TRANSFORM = 9;   // Transform
inline constexpr int DECLARED_CAMERA = 10;     // Camera
inline constexpr int DECLARED_KIND_COUNT = 11;

// The token id of an identifier of each kind, by kind.
extern const int DECLARED_TOKENS[DECLARED_KIND_COUNT];

// The most identifiers a scene may declare.
inline constexpr int MAX_DECLARED = 999;

// An owned value record of any kind, freed by the release operation of its own kind.
using OwnedValue = std::unique_ptr<void, void (*)(void*)>;
inline OwnedValue no_value() {
    return OwnedValue(nullptr, [](void*) {});
}
template <class T>
OwnedValue own_value(T* record) {
    return OwnedValue(record, [](void* p) { delete static_cast<T*>(p); });
}

// One slot of the declared-value table. The current token's data points at `value` for an identifier
// of this slot, so a reader casts it to the record type of the kind.
struct DeclaredValue {
    int kind = DECLARED_NONE;
    OwnedValue value = no_value();
};

// Reads the value of a declaration of a kind whose syntax lives elsewhere (pigment, normal,
// finish, texture, object, camera) and returns the new record. It is called after `=` and the
// kind's first word (pigment, normal, finish, texture, camera) have been read; for objects that
// first token has been pushed back, and an empty result stands for "no object". A texture
// reader also reads the further texture statements that follow and layers them.
using DeclaredValueReader = OwnedValue (*)(Parser& p);
// Installs the reader of a kind; until a kind has one, declaring it is a parse error.
void set_declared_value_reader(Parser& p, int kind, DeclaredValueReader reader);

// Lookups of names: every name as written, or folded to lower case.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameIndex = std::unordered_map<std::string, int, NameHash, std::equal_to<>>;

// The symbol name table and the declared-value table of one parser. Symbol indexes start at 1;
// the first slot stays empty in both tables.
struct SymbolTables {
    std::vector<std::string> names{1};
    NameIndex exact;     // every name, as written
    NameIndex caseless;  // folded names, each giving the first index entered with that spelling
    std::vector<DeclaredValue> values{1};
    int declared = 0;
    std::array<DeclaredValueReader, DECLARED_KIND_COUNT> readers{};
};

// Empties both tables (any values still declared are released) for a new scene.
void reset_symbol_table(Parser& p);
// Frees the names and releases the declared values.
void clear_symbol_table(Parser& p);

// The symbol index of a word, entering it when new (exactly in case modes yes and opt, ignoring
// case in mode no; the first name entered wins). More than the settings' symbol limit less one
// names end the run.
int find_or_add_symbol(Parser& p, std::string_view word);
int symbol_count(const Parser& p);
const std::string& symbol_name(const Parser& p, int index);

// Gives the current token the token of the identifier's kind and points its data at the value, or
// makes it an undeclared identifier.
void resolve_identifier(Parser& p, int index);

// The declare directive, after the word declare: name = value.
void parse_declaration(Parser& p);

// previous is the identifier's token before the declaration (TOKEN_UNDECLARED_ID for a new
// name), token the one of the kind being stored; a different kind ends the run.
void check_redefinition(Parser& p, int previous, int token);

// The brace-enclosed transform of a declaration: translate, rotate and scale items composed in
// the order written, or a declared transform, which must be the last item.
std::unique_ptr<Transform> parse_transform_body(Parser& p);

// Releases every declared value (at the end of parsing); the names stay until clear_symbol_table.
void destroy_declared_values(Parser& p);

// How many identifiers have been declared so far.
int declared_count(const Parser& p);

}  // namespace zeltra
