# Everything under assets/ is compiled into the program: one generated source holds every file's
# bytes, read through findAsset (src/core/assets.hpp). Both builds run the same generator over the
# same files, so they serve identical bytes.
file(GLOB_RECURSE TV_ASSET_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/*)
set(TV_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/assets_data.cpp)
add_custom_command(OUTPUT ${TV_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -DTV_ASSETS_DIR=${PROJECT_SOURCE_DIR}/assets -DTV_ASSETS_OUT=${TV_ASSETS_CPP}
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${TV_ASSET_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
  COMMENT "Embedding assets/"
  VERBATIM)
target_sources(tavelo_lib PRIVATE ${TV_ASSETS_CPP})
# Each file is one string literal; some are longer than the 64 KB the standard asks compilers to
# accept, which both compilers do.
set_source_files_properties(${TV_ASSETS_CPP} PROPERTIES COMPILE_OPTIONS -Wno-overlength-strings)

# The control page's fixed parts, compressed here once for clients that accept gzip.
find_program(TV_PYTHON3 python3 REQUIRED)
set(TV_PAGE_GZ_CPP ${CMAKE_BINARY_DIR}/generated/page_deflated.cpp)
add_custom_command(OUTPUT ${TV_PAGE_GZ_CPP}
  COMMAND ${TV_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/deflate_page.py
          ${PROJECT_SOURCE_DIR}/assets/index.html ${TV_PAGE_GZ_CPP}
  DEPENDS ${PROJECT_SOURCE_DIR}/assets/index.html ${PROJECT_SOURCE_DIR}/cmake/deflate_page.py
    ${PROJECT_SOURCE_DIR}/cmake/generated_source.py
  COMMENT "Compressing the control page"
  VERBATIM)
target_sources(tavelo_lib PRIVATE ${TV_PAGE_GZ_CPP})
