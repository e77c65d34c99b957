# Every third-party library is found here, once. Targets that carry heavy
# headers are linked PRIVATE by the library so that only the few translation
# units that include them pay for them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(nlohmann_json 3 REQUIRED)
find_package(pugixml REQUIRED)
find_package(assimp REQUIRED)
find_package(Qhull REQUIRED)
find_package(nanoflann REQUIRED)
find_package(OpenCASCADE REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(meshoptimizer REQUIRED)
find_package(EXPAT REQUIRED)
# YAML files that xacro descriptions load (xacro/yaml_values.cpp alone), and
# the tests' reader of the YAML files we write.
find_package(yaml-cpp REQUIRED)
find_package(TBB REQUIRED)
# MuJoCo: only the physics worker links it (src/physics_worker); the tests
# load models in it too.
find_package(mujoco REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# The package ZIP deflates its members itself, in parallel (util/zip_writer.cpp).
find_package(ZLIB REQUIRED)
# Recorded robot bags, read in fleet/telemetry_*.cpp alone: rosbag2's SQLite
# files, MCAP chunks (zstd, lz4) and ROS 1 bag chunks (bz2, lz4).
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
find_package(BZip2 REQUIRED)
# Outgoing HTTP(S) requests, in util/http.cpp alone.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# The HTTP service (service/http/server_httplib.cpp, the server's module) and
# the tests' fake server.
# Debian builds the library with TLS support, so its users must be compiled
# with the same pkg-config flags or the classes would not match.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The second opinion's pictures, in vlm/canvas.cpp alone: cairo draws and
# encodes, FreeType opens the DejaVu font file (fonts-dejavu-core).
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft freetype2)
# PNG and JPEG textures of mesh input, decoded in the reader worker alone.
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)

# OpenCASCADE's exported targets carry no include directory on Debian; one
# interface target gives them as SYSTEM so their warnings stay out of ours.
add_library(vantorel_occt INTERFACE)
target_include_directories(vantorel_occt SYSTEM INTERFACE ${OpenCASCADE_INCLUDE_DIR})
target_link_libraries(vantorel_occt INTERFACE
  TKXDESTEP TKXDEIGES TKSTEP TKSTEPBase TKSTEPAttr TKSTEP209 TKIGES TKXCAF TKLCAF
  TKCAF TKCDF TKVCAF TKV3d TKService TKMesh TKBRep TKTopAlgo TKPrim TKBO TKShHealing
  TKG3d TKG2d TKGeomBase TKGeomAlgo TKMath TKernel TKXSBase TKBool TKFillet TKOffset)

# Gradient-boosted trees of the tier-1 joint classifier, through XGBoost's C
# API alone (ml/boosted_trees.cpp). Debian's CMake package for it is broken,
# so the header and library are found by hand. The library is opened at run
# time, on first use, never linked: its path here is the fallback after its
# soname.
find_path(XGBOOST_INCLUDE_DIR xgboost/c_api.h REQUIRED)
find_library(XGBOOST_LIBRARY xgboost REQUIRED)
add_library(vantorel_xgboost INTERFACE)
target_include_directories(vantorel_xgboost SYSTEM INTERFACE ${XGBOOST_INCLUDE_DIR})
target_compile_definitions(vantorel_xgboost INTERFACE VANTOREL_XGBOOST_LIBRARY="${XGBOOST_LIBRARY}")

# KDL kinematics: the viewer's inverse kinematics (optional; without it IK
# reports itself unavailable). KDL's URDF parser serves the tests only, as an
# independent reader: it prints through ROS logging and pulls in ROS.
find_path(KDL_INCLUDE_DIR kdl/chainiksolver.hpp)
find_library(OROCOS_KDL_LIBRARY orocos-kdl)
if(KDL_INCLUDE_DIR AND OROCOS_KDL_LIBRARY)
  add_library(vantorel_kdl INTERFACE)
  target_include_directories(vantorel_kdl SYSTEM INTERFACE ${KDL_INCLUDE_DIR})
  target_link_libraries(vantorel_kdl INTERFACE ${OROCOS_KDL_LIBRARY} Eigen3::Eigen)
  target_compile_definitions(vantorel_kdl INTERFACE VANTOREL_HAVE_KDL=1)
  find_path(KDL_PARSER_INCLUDE_DIR kdl_parser/kdl_parser.hpp)
  find_library(KDL_PARSER_LIBRARY kdl_parser)
  if(KDL_PARSER_INCLUDE_DIR AND KDL_PARSER_LIBRARY)
    add_library(vantorel_kdl_parser INTERFACE)
    target_include_directories(vantorel_kdl_parser SYSTEM INTERFACE ${KDL_PARSER_INCLUDE_DIR})
    target_link_libraries(vantorel_kdl_parser INTERFACE ${KDL_PARSER_LIBRARY} vantorel_kdl)
    target_compile_definitions(vantorel_kdl_parser INTERFACE VANTOREL_HAVE_KDL_PARSER=1)
  endif()
endif()

# urdfdom, the parser ROS 2's own tools read a URDF with: the release gate's
# static stage asks it (ros2/verify/urdfdom_check.cpp), and the tests.
pkg_check_modules(URDFDOM REQUIRED IMPORTED_TARGET urdfdom)

if(VANTOREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # Real consumers of the exported formats, for the tests only: libsdformat
  # loads the SDF model and world (yaml-cpp, which reads the Drake
  # directives, is found for the library below).
  find_package(sdformat12 REQUIRED)
  # libyaml: the parser ROS 2's parameter files (a MoveIt package's YAML)
  # are read with, which holds keys to its own limits.
  pkg_check_modules(LIBYAML REQUIRED IMPORTED_TARGET yaml-0.1)
  include(GoogleTest)
endif()
if(VANTOREL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(VANTOREL_BUILD_PYTHON)
  set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Debian's interpreter")
  find_package(Python 3.11 REQUIRED COMPONENTS Interpreter Development.Module)
  find_package(pybind11 CONFIG REQUIRED)
endif()

# libtorch: only the tensor plugin (src/torch_plugin) links it; without it the
# learned networks report themselves unavailable.
find_package(Torch QUIET)
