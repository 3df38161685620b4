# Joins the application's scripts into one bundle, each inside its own block so that their
# 'use strict' and names stay apart where they should, and top-level names stay shared.
set(text "// qvplayer course application (built from app/)\n")
foreach(source ${SOURCES})
  file(READ ${source} part)
  get_filename_component(name ${source} NAME)
  string(APPEND text "\n// ---- ${name}\n${part}\n")
endforeach()
file(WRITE ${OUT} "${text}")
