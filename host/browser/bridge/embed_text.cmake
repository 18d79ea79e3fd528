# Writes OUTPUT, a C++ source whose SdkScript() answers the bytes of INPUT.
file(READ "${INPUT}" content HEX)
string(REGEX REPLACE "(..)" "0x\\1," content "${content}")
file(WRITE "${OUTPUT}"
  "// Generated from agentdesk.js by embed_text.cmake.\n"
  "#include \"sdk_script.h\"\n"
  "namespace agentdesk::browser {\n"
  "namespace {\n"
  "const unsigned char kScript[] = {${content}0x00};\n"
  "}\n"
  "std::string_view SdkScript() {\n"
  "  return {reinterpret_cast<const char*>(kScript), sizeof kScript - 1};\n"
  "}\n"
  "}  // namespace agentdesk::browser\n")
