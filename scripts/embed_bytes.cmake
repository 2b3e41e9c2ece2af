# Build-time step: writes a C++ source whose function NAME (in namespace NAMESPACE) returns the
# bytes of INPUT as a std::string_view, declared in HEADER.
#
#   cmake -DINPUT=<file> -DOUTPUT=<.cpp> -DHEADER=<include> -DNAMESPACE=<ns> -DNAME=<fn> -P embed_bytes.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Sixteen bytes a line.
set(bytes "")
set(at 0)
while(at LESS digits)
  string(SUBSTRING "${hex}" ${at} 32 line)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " line "${line}")
  string(APPEND bytes "    ${line}\n")
  math(EXPR at "${at} + 32")
endwhile()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} by scripts/embed_bytes.cmake; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

namespace {
constexpr unsigned char kBytes[${size}] = {
${bytes}};
}  // namespace

std::string_view ${NAME}() {
  return {reinterpret_cast<const char*>(kBytes), sizeof kBytes};
}

}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
