// Object statements of a scene: the shapes, CSG combinations, declared-object references and the
// modifiers every object statement ends with (transformations, bounding and clipping lists,
// inversion, shape switches, shadows and texture items).
#pragma once

#include <memory>

namespace zeltra {

class Object;
class Parser;

// CSG kinds as the statements give them: a difference is an intersection with the invert bit.
inline constexpr int CSG_KIND_UNION = 1;
inline constexpr int CSG_KIND_INTERSECTION = 2;
inline constexpr int CSG_KIND_INVERT = 4;
inline constexpr int CSG_KIND_DIFFERENCE = CSG_KIND_INTERSECTION + CSG_KIND_INVERT;
inline constexpr int CSG_KIND_MERGE = 8;

// One object statement, if the next token starts one; otherwise the token is pushed back and
// the result is empty.
std::unique_ptr<Object> parse_object(Parser& p);

// Whether parse_object reads an object statement after this reserved word (a declared object's
// name, which also starts one, is not a reserved word).
bool starts_object_statement(int token);

// Modifiers in any number and order, then the statement's closing brace.
void parse_object_modifiers(Parser& p, Object& object);

// After a shape or CSG statement's "{": when the next token is an object identifier, the
// statement stands for a modified copy of the declared object (returned, the braces consumed);
// otherwise the token is pushed back and the result is empty.
std::unique_ptr<Object> parse_declared_object_body(Parser& p);

}  // namespace zeltra
