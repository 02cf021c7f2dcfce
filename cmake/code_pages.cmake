# The receipt preview's code-page tables, made from Python's codecs at build time rather than
# typed by hand. Python runs on the build host, so the cross build gets the same tables.
find_program(TV_PYTHON3 python3 REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
set(TV_CODE_PAGES_CPP ${CMAKE_BINARY_DIR}/generated/code_pages_data.cpp)
add_custom_command(OUTPUT ${TV_CODE_PAGES_CPP}
  COMMAND ${TV_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/code_pages.py ${TV_CODE_PAGES_CPP}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/code_pages.py ${PROJECT_SOURCE_DIR}/cmake/generated_source.py
  COMMENT "Generating the receipt code pages"
  VERBATIM)
target_sources(tavelo_lib PRIVATE ${TV_CODE_PAGES_CPP})
