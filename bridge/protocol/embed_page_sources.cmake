# Writes the C++ source that holds the page scripts of bridge/page/ as string
# constants (declared in bridge/protocol/page_sources.hpp). Run as
#   cmake -DSOURCE_DIR=<bridge/page> -DNAMES=<a,b,...> -DOUTPUT=<file.cpp> -P embed_page_sources.cmake
# Each script's leading comment, the lines from its first line on that start
# with "//", documents the file and is left out, as are the blank lines after
# it and the line breaks at its end; everything else is kept byte for byte.
cmake_minimum_required(VERSION 3.25)

foreach(required SOURCE_DIR NAMES OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "embed_page_sources.cmake: ${required} is not set")
  endif()
endforeach()

string(REPLACE "," ";" names "${NAMES}")
set(out "// Generated from bridge/page/*.js by bridge/protocol/embed_page_sources.cmake; do not edit.\n")
string(APPEND out "#include \"bridge/protocol/page_sources.hpp\"\n\nnamespace halvenor::bridge::page_source {\n")
foreach(name IN LISTS names)
  if(NOT name MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "embed_page_sources.cmake: \"${name}\" is not a C++ name")
  endif()
  set(path "${SOURCE_DIR}/${name}.js")
  file(READ "${path}" text)
  string(REGEX REPLACE "^(//[^\n]*\n)+\n*" "" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  # The text goes into a raw string literal, which its closing sequence
  # would end early.
  string(FIND "${text}" ")JS\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the sequence )JS\" that ends the embedded text")
  endif()
  string(APPEND out "\nconstinit const std::string_view ${name} = R\"JS(${text})JS\";\n")
endforeach()
string(APPEND out "\n}  // namespace halvenor::bridge::page_source\n")

file(WRITE "${OUTPUT}" "${out}")
