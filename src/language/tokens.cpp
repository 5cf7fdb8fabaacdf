/*
 * Looks words up in the reserved-word table in both directions, text to id and id to text. The
 * table is the single source: two hash indexes, one of the texts as written and one of them in
 * lower case, and an array of texts by id are each built from it on first use and only read
 * afterwards. A word goes through a length check, then folding if case is ignored, then a probe of
 * the matching index. Failure is an answer, not an error: -1 for an unknown word, "" for an id
 * without text.
 */
#include "language/tokens.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace zeltra {

// The ids are written as plain numbers, so a row must be kept in step by hand with its constant in
// the header. Row order matters where an id repeats: 35 has "color_map" before "colour_map", so
// both words are found as 35 but messages print "color_map".
const ReservedWord RESERVED_WORDS[RESERVED_WORD_COUNT] = {
    {0, "adaptive"},
    {1, "agate"},
    {2, "all"},
    {3, "alpha"},
    {4, "ambient"},
    {5, "&"},
    {6, "area_light"},
    {7, "@"},
    {8, "`"},
    {9, "\\"},
    {10, "|"},
    {11, "bicubic_patch"},
    {12, "blob"},
    {13, "blue"},
    {14, "bounded_by"},
    {15, "box"},
    {16, "bozo"},
    {17, "brick"},
    {18, "brilliance"},
    {19, "bumps"},
    {20, "bumpy1"},
    {21, "bumpy2"},
    {22, "bumpy3"},
    {23, "bump_map"},
    {24, "bump_size"},
    {25, "camera identifier"},
    {26, "camera"},
    {27, "checker"},
    {28, "clipped_by"},
    {29, "clock"},
    {30, ":"},
    {33, "colour identifier"},
    {34, "colour map identifier"},
    {35, "color_map"},
    {35, "colour_map"},
    {36, "color"},
    {36, "colour"},
    {37, ","},
    {38, "component"},
    {39, "composite"},
    {40, "cone"},
    {41, "crand"},
    {42, "cubic"},
    {43, "cylinder"},
    {44, "-"},
    {45, "declare"},
    {46, "default"},
    {47, "dents"},
    {48, "difference"},
    {49, "diffuse"},
    {50, "direction"},
    {51, "disc"},
    {52, "distance"},
    {53, "$"},
    {54, "dump"},
    {55, "End of File"},
    {56, "="},
    {57, "!"},
    {58, "falloff"},
    {59, "finish identifier"},
    {60, "finish"},
    {61, "flatness"},
    {62, "float identifier"},
    {63, "float constant"},
    {64, "fog"},
    {65, "frequency"},
    {66, "gif"},
    {67, "gradient"},
    {68, "granite"},
    {69, "green"},
    {70, "#"},
    {71, "^"},
    {72, "height_field"},
    {73, "hexagon"},
    {74, "undeclared identifier"},
    {75, "iff"},
    {76, "image_map"},
    {77, "include"},
    {78, "interpolate"},
    {79, "intersection"},
    {80, "inverse"},
    {81, "ior"},
    {82, "jitter"},
    {83, "lambda"},
    {84, "<"},
    {85, "{"},
    {86, "("},
    {87, "["},
    {88, "leopard"},
    {89, "light_source"},
    {90, "location"},
    {91, "looks_like"},
    {92, "look_at"},
    {93, "mandel"},
    {94, "map_type"},
    {95, "marble"},
    {96, "material_map"},
    {97, "max_intersections"},
    {98, "max_trace_level"},
    {99, "merge"},
    {100, "metallic"},
    {101, "mortar"},
    {102, "no_shadow"},
    {103, "object identifier"},
    {104, "object"},
    {105, "octaves"},
    {106, "omega"},
    {107, "once"},
    {108, "onion"},
    {109, "painted1"},
    {110, "painted2"},
    {111, "painted3"},
    {112, "%"},
    {113, "phase"},
    {114, "phong_size"},
    {115, "phong"},
    {116, "pigment identifier"},
    {117, "pigment"},
    {118, "plane"},
    {119, "+"},
    {120, "point_at"},
    {121, "poly"},
    {122, "pot"},
    {123, "quadric"},
    {124, "quartic"},
    {125, "?"},
    {127, "quick_color"},
    {127, "quick_colour"},
    {128, "radial"},
    {129, "radius"},
    {130, "raw"},
    {131, "red"},
    {132, "reflection"},
    {133, "refraction"},
    {134, "rgbf"},
    {135, "rgb"},
    {136, ">"},
    {137, "}"},
    {138, ")"},
    {139, "]"},
    {140, "right"},
    {141, "ripples"},
    {142, "rotate"},
    {143, "roughness"},
    {144, "scale"},
    {145, ";"},
    {146, "'"},
    {147, "sky"},
    {148, "/"},
    {149, "smooth"},
    {150, "smooth_triangle"},
    {151, "specular"},
    {152, "sphere"},
    {153, "spotlight"},
    {154, "spotted"},
    {155, "*"},
    {156, "string"},
    {157, "sturm"},
    {158, "texture identifier"},
    {159, "texture"},
    {160, "tga"},
    {161, "threshold"},
    {162, "tightness"},
    {163, "~"},
    {164, "tile2"},
    {165, "tiles"},
    {166, "normal identifier"},
    {167, "normal"},
    {168, "torus"},
    {169, "track"},
    {170, "transform identifier"},
    {171, "transform"},
    {172, "translate"},
    {173, "triangle"},
    {174, "turbulence"},
    {175, "type"},
    {176, "union"},
    {177, "up"},
    {179, "use_color"},
    {179, "use_colour"},
    {180, "use_index"},
    {181, "u_steps"},
    {182, "vector identifier"},
    {183, "version"},
    {184, "v_steps"},
    {185, "water_level"},
    {186, "waves"},
    {187, "wood"},
    {188, "wrinkles"},
    {189, "x"},
    {190, "y"},
    {191, "z"},
    {192, "background"},
    {193, "open"},
    {194, "filter"},
    {195, "agate_turb"},
    {196, "png"},
};

namespace {

// Equals 196 and sizes the array of texts by id, so a row with an id of TOKEN_FIRST_IDENTIFIER or
// more would be written past its end.
constexpr int HIGHEST_TOKEN_ID = TOKEN_FIRST_IDENTIFIER - 1;
// Longer than any entry of the table: a longer word cannot match.
constexpr std::size_t LONGEST_ENTRY = 39;

// Changes A to Z only, whatever the locale; digits, underscores and bytes above 127 pass through
// unchanged.
char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The product wraps modulo 2^32, which is well defined for unsigned arithmetic. The cast to
// unsigned char keeps bytes above 127 from being sign-extended, so the hash does not depend on
// whether char is signed.
std::uint32_t hash_text(std::string_view text) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// An open-addressing table over the reserved-word entries. Each text is entered once, by the
// first entry that has it, so a lookup gives the same answer as walking the table in order.
class WordIndex {
  public:
    // With fold set, the keys are stored in lower case, so the word looked up must be folded the
    // same way: "End of File" is then found only as "end of file".
    explicit WordIndex(bool fold) {
        for (const ReservedWord& entry : RESERVED_WORDS) {
            std::array<char, 64> key{};
            const std::size_t length = std::strlen(entry.text);
            for (std::size_t i = 0; i < length; ++i) key[i] = fold ? to_lower(entry.text[i]) : entry.text[i];
            insert({key.data(), length}, entry);
        }
    }
    // Linear probing: starts at the hash's slot and steps forward, wrapping from 1023 to 0. For
    // "x" the low ten bits of the hash are 135, so the search starts at slot 135.
    int find(std::string_view key) const {
        for (std::uint32_t i = hash_text(key) & MASK;; i = (i + 1) & MASK) {
            const Slot& slot = slots_[i];
            // A free slot proves the key absent, because insert would have used it. This holds
            // only while entries are never removed, and the loop ends only because the table
            // always has free slots.
            if (slot.id < 0) return -1;
            if (slot.length == key.size() && std::memcmp(slot.key.data(), key.data(), key.size()) == 0)
                return slot.id;
        }
    }

  private:
    static constexpr std::uint32_t SIZE = 1024;  // a quarter full at most: short probe runs
    // Masking replaces a modulo only because SIZE is a power of two; another size would leave
    // slots that are never reached.
    static constexpr std::uint32_t MASK = SIZE - 1;
    struct Slot {
        // The key is not relied on to end in a zero; length says how much of it counts. A text of
        // more than 40 characters would overrun it when copied in.
        std::array<char, 40> key{};
        std::size_t length = 0;
        // A negative id marks a free slot; 0 cannot, since it is the id of "adaptive".
        int id = -1;
    };
    void insert(std::string_view key, const ReservedWord& entry) {
        if (find(key) >= 0) return;  // an earlier entry already has this text
        for (std::uint32_t i = hash_text(key) & MASK;; i = (i + 1) & MASK) {
            Slot& slot = slots_[i];
            // Must probe in the same sequence as find, or an entry pushed past its first slot
            // could not be found again.
            if (slot.id >= 0) continue;
            std::memcpy(slot.key.data(), key.data(), key.size());
            slot.length = key.size();
            slot.id = entry.id;
            return;
        }
    }
    std::array<Slot, SIZE> slots_{};
};

// Turns the id lookup into an array access. Ids without a row (31, 32, 126 and 178) keep the ""
// set by fill, so no pointer is null.
struct TextsById {
    std::array<const char*, HIGHEST_TOKEN_ID + 1> texts{};
    TextsById() {
        texts.fill("");
        // Runs backwards so that the first row with an id is written last and wins: for 36,
        // "colour" is stored and then replaced by "color".
        for (int i = RESERVED_WORD_COUNT - 1; i >= 0; --i)
            texts[RESERVED_WORDS[i].id] = RESERVED_WORDS[i].text;
    }
};

}  // namespace

// The range check comes before the array access, so negative ids and identifier ids (197 and up)
// give "". The pointer returned refers to a string literal and stays valid for the whole run.
const char* token_text(int id) {
    static const TextsById table;
    if (id < 0 || id > HIGHEST_TOKEN_ID) return "";
    return table.texts[id];
}

int find_reserved_word(std::string_view word, bool ignore_case) {
    // Also protects the 39-character buffer below, which the folding loop fills without a check of
    // its own.
    if (word.size() > LONGEST_ENTRY) return -1;
    if (!ignore_case) {
        // Each index is built on the first call that needs it; C++ makes the initialization of a
        // local static happen once even when threads race to it.
        static const WordIndex exact(false);
        return exact.find(word);
    }
    static const WordIndex folded(true);
    // Left uninitialized on purpose of speed alone: just the first word.size() characters are
    // written, and the view passed on covers exactly those. "Color" becomes "color" here and gives
    // 36, while the exact index gives -1 for it.
    std::array<char, LONGEST_ENTRY> key;
    for (std::size_t i = 0; i < word.size(); ++i) key[i] = to_lower(word[i]);
    return folded.find({key.data(), word.size()});
}

}  // namespace zeltra
