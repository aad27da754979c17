# Third-party libraries, all from Debian packages (see setup.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(Boost 1.74 REQUIRED COMPONENTS program_options)
find_package(LibXml2 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(BISON 3 REQUIRED)
find_package(FLEX 2.6 REQUIRED)

pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(FFI REQUIRED IMPORTED_TARGET libffi)
add_library(kavrel::xxhash ALIAS PkgConfig::XXHASH)
add_library(kavrel::ffi ALIAS PkgConfig::FFI)

find_library(LIBLINEAR_LIBRARY NAMES linear REQUIRED)
find_path(LIBLINEAR_INCLUDE_DIR NAMES linear.h PATH_SUFFIXES liblinear REQUIRED)
add_library(kavrel::linear UNKNOWN IMPORTED)
set_target_properties(kavrel::linear PROPERTIES
  IMPORTED_LOCATION ${LIBLINEAR_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LIBLINEAR_INCLUDE_DIR})

if(KAVREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KAVREL_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
