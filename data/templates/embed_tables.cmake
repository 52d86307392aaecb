# Writes OUT, a C++ source that holds each JSON file of INPUTS (separated by
# "|") as text, found by its file name without the extension. The text goes
# into the source itself rather than beside it, so a compiler cache can never
# hand back an object built from older tables.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(code "// Generated from data/templates/*.json by embed_tables.cmake; do not edit.\n")
string(APPEND code "#include \"templates/sample_tables.h\"\n\n")
string(APPEND code "namespace orvane::templates {\n\n")
string(APPEND code "std::string_view EmbeddedTable(std::string_view name) {\n")
foreach(f ${inputs})
  get_filename_component(stem "${f}" NAME_WE)
  file(READ "${f}" text)
  string(FIND "${text}" ")orvane_table\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${f} holds the raw-string delimiter")
  endif()
  string(APPEND code "  if (name == \"${stem}\") {\n")
  string(APPEND code "    return R\"orvane_table(${text})orvane_table\";\n  }\n")
endforeach()
string(APPEND code "  return {};\n}\n\n}  // namespace orvane::templates\n")
file(WRITE "${OUT}" "${code}")
