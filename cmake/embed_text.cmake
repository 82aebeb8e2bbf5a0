# Writes a C++ function returning a text file's contents: cmake -DIN=FILE -DOUT=FILE.cpp -DNAME=fn -P this
file(READ ${IN} text)
file(WRITE ${OUT} "// Generated from ${IN}.\n#include <string_view>\n\nnamespace brindlex::shell {\n\n"
  "std::string_view ${NAME}() {\n  return R\"bxtext(${text})bxtext\";\n}\n\n}  // namespace brindlex::shell\n")
