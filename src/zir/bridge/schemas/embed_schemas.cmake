# Writes OUT, a C++ source defining each schema's text (SCHEMAS, read from
# SCHEMA_DIR/<name>.fbs) as zir::bridge::schema_text_<name>.
set(body "#include \"zir/bridge/schemas/bridge_schema_texts.h\"\n\nnamespace zir::bridge {\n")
foreach(schema ${SCHEMAS})
  file(READ ${SCHEMA_DIR}/${schema}.fbs text)
  string(APPEND body "\nconst char* schema_text_${schema}() {\n  return R\"fbs_text(${text})fbs_text\";\n}\n")
endforeach()
string(APPEND body "\n}  // namespace zir::bridge\n")
file(WRITE ${OUT} "${body}")
