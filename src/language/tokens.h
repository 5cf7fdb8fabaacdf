// The scene language's vocabulary: every token id, the reserved-word table with the message
// text of each id, and the lookups the tokenizer and the message services use.
#pragma once

#include <string_view>

namespace zeltra {

// Token ids. Ids from TOKEN_FIRST_IDENTIFIER up are identifiers (that id plus the symbol index).
inline constexpr int TOKEN_ADAPTIVE = 0;
// The ids run roughly in alphabetical order of the names, with punctuation mixed in among the
// words, so a range of ids does not stand for a kind of token.
inline constexpr int TOKEN_AGATE = 1;
inline constexpr int TOKEN_ALL = 2;
inline constexpr int TOKEN_ALPHA = 3;
inline constexpr int TOKEN_AMBIENT = 4;
// For punctuation the table text is the character itself, here "&", so find_reserved_word maps it
// to its id just as it does a word.
inline constexpr int TOKEN_AMPERSAND = 5;
inline constexpr int TOKEN_AREA_LIGHT = 6;
inline constexpr int TOKEN_AT = 7;
inline constexpr int TOKEN_BACK_QUOTE = 8;
inline constexpr int TOKEN_BACK_SLASH = 9;
inline constexpr int TOKEN_BAR = 10;
inline constexpr int TOKEN_BICUBIC_PATCH = 11;
inline constexpr int TOKEN_BLOB = 12;
inline constexpr int TOKEN_BLUE = 13;
inline constexpr int TOKEN_BOUNDED_BY = 14;
inline constexpr int TOKEN_BOX = 15;
inline constexpr int TOKEN_BOZO = 16;
inline constexpr int TOKEN_BRICK = 17;
inline constexpr int TOKEN_BRILLIANCE = 18;
inline constexpr int TOKEN_BUMPS = 19;
inline constexpr int TOKEN_BUMPY1 = 20;
inline constexpr int TOKEN_BUMPY2 = 21;
inline constexpr int TOKEN_BUMPY3 = 22;
inline constexpr int TOKEN_BUMP_MAP = 23;
inline constexpr int TOKEN_BUMP_SIZE = 24;
// The constants ending in _ID have phrases such as "camera identifier" as their table text, while
// the word "camera" has an id of its own, 26. Code that tests for one does not cover the other.
inline constexpr int TOKEN_CAMERA_ID = 25;
inline constexpr int TOKEN_CAMERA = 26;
inline constexpr int TOKEN_CHECKER = 27;
inline constexpr int TOKEN_CLIPPED_BY = 28;
inline constexpr int TOKEN_CLOCK = 29;
inline constexpr int TOKEN_COLON = 30;
// Ids 31 and 32 have no constant and no table row, so token_text gives "" for them. Closing the
// gap would shift the later ids, which are repeated as numbers in the table.
inline constexpr int TOKEN_COLOUR_ID = 33;
inline constexpr int TOKEN_COLOUR_MAP_ID = 34;
// Shared by two spellings, "color_map" and "colour_map"; a caller that has only the id cannot tell
// which was found.
inline constexpr int TOKEN_COLOUR_MAP = 35;
// Also has two spellings, "color" and "colour"; the first is the one token_text returns.
inline constexpr int TOKEN_COLOUR = 36;
inline constexpr int TOKEN_COMMA = 37;
inline constexpr int TOKEN_COMPONENT = 38;
inline constexpr int TOKEN_COMPOSITE = 39;
inline constexpr int TOKEN_CONE = 40;
inline constexpr int TOKEN_CRAND = 41;
inline constexpr int TOKEN_CUBIC = 42;
inline constexpr int TOKEN_CYLINDER = 43;
inline constexpr int TOKEN_DASH = 44;
inline constexpr int TOKEN_DECLARE = 45;
inline constexpr int TOKEN_DEFAULT = 46;
inline constexpr int TOKEN_DENTS = 47;
inline constexpr int TOKEN_DIFFERENCE = 48;
inline constexpr int TOKEN_DIFFUSE = 49;
inline constexpr int TOKEN_DIRECTION = 50;
inline constexpr int TOKEN_DISC = 51;
inline constexpr int TOKEN_DISTANCE = 52;
inline constexpr int TOKEN_DOLLAR = 53;
inline constexpr int TOKEN_DUMP = 54;
// Token::id in the tokenizer's header starts out as the literal 55, not as this constant, so a
// change of number has to be made there too.
inline constexpr int TOKEN_END_OF_FILE = 55;
inline constexpr int TOKEN_EQUALS = 56;
inline constexpr int TOKEN_EXCLAMATION = 57;
inline constexpr int TOKEN_FALLOFF = 58;
inline constexpr int TOKEN_FINISH_ID = 59;
inline constexpr int TOKEN_FINISH = 60;
inline constexpr int TOKEN_FLATNESS = 61;
inline constexpr int TOKEN_FLOAT_ID = 62;
// Its table text is the phrase "float constant"; the number itself travels in Token::value.
inline constexpr int TOKEN_FLOAT = 63;
inline constexpr int TOKEN_FOG = 64;
inline constexpr int TOKEN_FREQUENCY = 65;
inline constexpr int TOKEN_GIF = 66;
inline constexpr int TOKEN_GRADIENT = 67;
inline constexpr int TOKEN_GRANITE = 68;
inline constexpr int TOKEN_GREEN = 69;
inline constexpr int TOKEN_HASH = 70;
inline constexpr int TOKEN_HAT = 71;
inline constexpr int TOKEN_HEIGHT_FIELD = 72;
inline constexpr int TOKEN_HEXAGON = 73;
// Has a message text like the other _ID constants, but is a single id, unlike the ids from
// TOKEN_FIRST_IDENTIFIER up, which also carry a symbol index.
inline constexpr int TOKEN_UNDECLARED_ID = 74;
inline constexpr int TOKEN_IFF = 75;
inline constexpr int TOKEN_IMAGE_MAP = 76;
inline constexpr int TOKEN_INCLUDE = 77;
inline constexpr int TOKEN_INTERPOLATE = 78;
inline constexpr int TOKEN_INTERSECTION = 79;
inline constexpr int TOKEN_INVERSE = 80;
inline constexpr int TOKEN_IOR = 81;
inline constexpr int TOKEN_JITTER = 82;
inline constexpr int TOKEN_LAMBDA = 83;
// The four opening brackets, 84 to 87, stand in the same order as the closing ones, 136 to 139, so
// a closing id is its opening id plus 52: "{" is 85 and "}" is 137.
inline constexpr int TOKEN_LEFT_ANGLE = 84;
inline constexpr int TOKEN_LEFT_CURLY = 85;
inline constexpr int TOKEN_LEFT_PAREN = 86;
inline constexpr int TOKEN_LEFT_SQUARE = 87;
inline constexpr int TOKEN_LEOPARD = 88;
inline constexpr int TOKEN_LIGHT_SOURCE = 89;
inline constexpr int TOKEN_LOCATION = 90;
inline constexpr int TOKEN_LOOKS_LIKE = 91;
inline constexpr int TOKEN_LOOK_AT = 92;
inline constexpr int TOKEN_MANDEL = 93;
inline constexpr int TOKEN_MAP_TYPE = 94;
inline constexpr int TOKEN_MARBLE = 95;
inline constexpr int TOKEN_MATERIAL_MAP = 96;
inline constexpr int TOKEN_MAX_INTERSECTIONS = 97;
inline constexpr int TOKEN_MAX_TRACE_LEVEL = 98;
inline constexpr int TOKEN_MERGE = 99;
inline constexpr int TOKEN_METALLIC = 100;
inline constexpr int TOKEN_MORTAR = 101;
inline constexpr int TOKEN_NO_SHADOW = 102;
inline constexpr int TOKEN_OBJECT_ID = 103;
inline constexpr int TOKEN_OBJECT = 104;
inline constexpr int TOKEN_OCTAVES = 105;
inline constexpr int TOKEN_OMEGA = 106;
inline constexpr int TOKEN_ONCE = 107;
inline constexpr int TOKEN_ONION = 108;
inline constexpr int TOKEN_PAINTED1 = 109;
inline constexpr int TOKEN_PAINTED2 = 110;
inline constexpr int TOKEN_PAINTED3 = 111;
inline constexpr int TOKEN_PERCENT = 112;
inline constexpr int TOKEN_PHASE = 113;
inline constexpr int TOKEN_PHONG_SIZE = 114;
inline constexpr int TOKEN_PHONG = 115;
inline constexpr int TOKEN_PIGMENT_ID = 116;
inline constexpr int TOKEN_PIGMENT = 117;
inline constexpr int TOKEN_PLANE = 118;
inline constexpr int TOKEN_PLUS = 119;
inline constexpr int TOKEN_POINT_AT = 120;
inline constexpr int TOKEN_POLY = 121;
inline constexpr int TOKEN_POT = 122;
inline constexpr int TOKEN_QUADRIC = 123;
inline constexpr int TOKEN_QUARTIC = 124;
inline constexpr int TOKEN_QUESTION = 125;
// Id 126, just before this one, is unused. "quick_color" and "quick_colour" both give 127, and
// messages show the first.
inline constexpr int TOKEN_QUICK_COLOUR = 127;
inline constexpr int TOKEN_RADIAL = 128;
inline constexpr int TOKEN_RADIUS = 129;
inline constexpr int TOKEN_RAW = 130;
inline constexpr int TOKEN_RED = 131;
inline constexpr int TOKEN_REFLECTION = 132;
inline constexpr int TOKEN_REFRACTION = 133;
inline constexpr int TOKEN_RGBF = 134;
inline constexpr int TOKEN_RGB = 135;
inline constexpr int TOKEN_RIGHT_ANGLE = 136;
inline constexpr int TOKEN_RIGHT_CURLY = 137;
inline constexpr int TOKEN_RIGHT_PAREN = 138;
inline constexpr int TOKEN_RIGHT_SQUARE = 139;
// The word "right", not a bracket; the four ids before it are the closing brackets.
inline constexpr int TOKEN_RIGHT = 140;
inline constexpr int TOKEN_RIPPLES = 141;
inline constexpr int TOKEN_ROTATE = 142;
inline constexpr int TOKEN_ROUGHNESS = 143;
inline constexpr int TOKEN_SCALE = 144;
inline constexpr int TOKEN_SEMI_COLON = 145;
inline constexpr int TOKEN_SINGLE_QUOTE = 146;
inline constexpr int TOKEN_SKY = 147;
inline constexpr int TOKEN_SLASH = 148;
inline constexpr int TOKEN_SMOOTH = 149;
inline constexpr int TOKEN_SMOOTH_TRIANGLE = 150;
inline constexpr int TOKEN_SPECULAR = 151;
inline constexpr int TOKEN_SPHERE = 152;
inline constexpr int TOKEN_SPOTLIGHT = 153;
inline constexpr int TOKEN_SPOTTED = 154;
inline constexpr int TOKEN_STAR = 155;
// The table text "string" is a single plain word, so find_reserved_word gives this id for the word
// itself as well.
inline constexpr int TOKEN_STRING = 156;
inline constexpr int TOKEN_STURM = 157;
inline constexpr int TOKEN_TEXTURE_ID = 158;
inline constexpr int TOKEN_TEXTURE = 159;
inline constexpr int TOKEN_TGA = 160;
inline constexpr int TOKEN_THRESHOLD = 161;
inline constexpr int TOKEN_TIGHTNESS = 162;
inline constexpr int TOKEN_TILDE = 163;
inline constexpr int TOKEN_TILE2 = 164;
inline constexpr int TOKEN_TILES = 165;
// This id and the next stand among the names with T, so look for them by value and not by
// alphabet.
inline constexpr int TOKEN_NORMAL_ID = 166;
inline constexpr int TOKEN_NORMAL = 167;
inline constexpr int TOKEN_TORUS = 168;
inline constexpr int TOKEN_TRACK = 169;
inline constexpr int TOKEN_TRANSFORM_ID = 170;
inline constexpr int TOKEN_TRANSFORM = 171;
inline constexpr int TOKEN_TRANSLATE = 172;
inline constexpr int TOKEN_TRIANGLE = 173;
inline constexpr int TOKEN_TURBULENCE = 174;
inline constexpr int TOKEN_TYPE = 175;
inline constexpr int TOKEN_UNION = 176;
inline constexpr int TOKEN_UP = 177;
// Id 178 is unused. Both "use_color" and "use_colour" give 179.
inline constexpr int TOKEN_USE_COLOUR = 179;
inline constexpr int TOKEN_USE_INDEX = 180;
inline constexpr int TOKEN_U_STEPS = 181;
inline constexpr int TOKEN_VECTOR_ID = 182;
inline constexpr int TOKEN_VERSION = 183;
inline constexpr int TOKEN_V_STEPS = 184;
inline constexpr int TOKEN_WATER_LEVEL = 185;
inline constexpr int TOKEN_WAVES = 186;
inline constexpr int TOKEN_WOOD = 187;
inline constexpr int TOKEN_WRINKLES = 188;
// The single letters x, y and z are reserved words, so they do not become identifiers; when case
// is ignored, "X" gives 189 too.
inline constexpr int TOKEN_X = 189;
inline constexpr int TOKEN_Y = 190;
inline constexpr int TOKEN_Z = 191;
// From here to 196 the ids leave the alphabetical order. Adding a word at the end like this keeps
// the existing numbers unchanged.
inline constexpr int TOKEN_BACKGROUND = 192;
inline constexpr int TOKEN_OPEN = 193;
inline constexpr int TOKEN_FILTER = 194;
inline constexpr int TOKEN_AGATE_TURB = 195;
inline constexpr int TOKEN_PNG = 196;
// Must stay one above the highest table id, since the array of texts by id is sized from it; a new
// id 197 means raising this to 198. An identifier with symbol index 3 has id 200, and subtracting
// this constant gives the index back.
inline constexpr int TOKEN_FIRST_IDENTIFIER = 197;

// One entry of the reserved-word table.
struct ReservedWord {
    // Not a row number: ids repeat for second spellings and skip unused values, so row i need not
    // have id i.
    int id;
    // Must not be null, because the indexes take its length. At most 39 characters can be found,
    // as find_reserved_word turns longer words away before searching.
    const char* text;
};

// The whole table in its fixed order: reserved words, punctuation and the name-only entries.
// Where an id appears twice, its first entry gives its message text.
inline constexpr int RESERVED_WORD_COUNT = 197;
// The count is of rows, not ids: 193 different ids plus 4 second spellings make 197, and that it
// equals TOKEN_FIRST_IDENTIFIER is a coincidence. Raise it with each row added: too low a count
// does not compile, while too high a count leaves a last row with a null text. The table holds
// only constants, so it is ready before any code runs.
extern const ReservedWord RESERVED_WORDS[RESERVED_WORD_COUNT];

// The message text of a token id: the first table entry with that id; "" for an unused id or an
// identifier id.
const char* token_text(int id);

// The id of the first table entry that matches the word (exactly, or ignoring case), or -1.
int find_reserved_word(std::string_view word, bool ignore_case);

}  // namespace zeltra
