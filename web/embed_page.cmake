# Writes the page's files into a C++ source as the table dulo_web_assets
# (web/http_request.h), so that the program serves them with no file system.
#   cmake -DOUT=page_assets.cpp -DPAGE_DIR=web/page -P embed_page.cmake
# Each entry: request path, content type (all UTF-8 text), file in PAGE_DIR.
set(entries
  "/|text/html|index.html"
  "/index.html|text/html|index.html"
  "/app.js|text/javascript|app.js"
  "/style.css|text/css|style.css")

set(src "// Generated from web/page/ by web/embed_page.cmake; do not edit.\n")
string(APPEND src "#include \"web/http_request.h\"\n\nnamespace {\n")
set(table "")
set(i 0)
foreach(entry ${entries})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 type)
  list(GET parts 2 file)
  file(READ ${PAGE_DIR}/${file} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND src "const char kFile${i}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${path}\", \"${type}; charset=utf-8\", kFile${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND src "}  // namespace\n\nconst dulo_web_Asset dulo_web_assets[] = {\n${table}};\n")
string(APPEND src "const size_t dulo_web_asset_count = sizeof dulo_web_assets / sizeof dulo_web_assets[0];\n")
file(WRITE ${OUT}.tmp "${src}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
