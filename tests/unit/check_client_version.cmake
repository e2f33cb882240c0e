# Checks that the page client's package.json carries the project's version:
# the client in client/ is released with the desktop client and reports the
# same version.
#
# cmake -DPACKAGE_JSON=<client/package.json> -DPROJECT_VERSION=<x.y.z> -P check_client_version.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable PACKAGE_JSON PROJECT_VERSION)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(READ "${PACKAGE_JSON}" package)
string(JSON client_version ERROR_VARIABLE json_error GET "${package}" version)
if(json_error)
  message(FATAL_ERROR "${PACKAGE_JSON}: no version: ${json_error}")
endif()
if(NOT "${client_version}" STREQUAL "${PROJECT_VERSION}")
  message(FATAL_ERROR "${PACKAGE_JSON} has version \"${client_version}\", but CMake's "
    "project(VERSION) is \"${PROJECT_VERSION}\"; the two must be the same")
endif()
message(STATUS "${PACKAGE_JSON}: version ${client_version}, as project(VERSION)")
