# Every third-party library is found here, once. Targets that carry heavy
# headers are linked PRIVATE by the library so that only the few translation
# units that include them pay for them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(nlohmann_json 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(pugixml REQUIRED)
find_package(assimp REQUIRED)
find_package(Qhull REQUIRED)
find_package(nanoflann REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenCASCADE REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(meshoptimizer REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)

# OpenCASCADE's exported targets carry no include directory on Debian; one
# interface target gives them as SYSTEM so their warnings stay out of ours.
add_library(vantorel_occt INTERFACE)
target_include_directories(vantorel_occt SYSTEM INTERFACE ${OpenCASCADE_INCLUDE_DIR})
target_link_libraries(vantorel_occt INTERFACE
  TKXDESTEP TKXDEIGES TKSTEP TKSTEPBase TKSTEPAttr TKSTEP209 TKIGES TKXCAF TKLCAF
  TKCAF TKCDF TKVCAF TKV3d TKService TKMesh TKBRep TKTopAlgo TKPrim TKBO TKShHealing
  TKG3d TKG2d TKGeomBase TKGeomAlgo TKMath TKernel TKXSBase TKBool TKFillet TKOffset)

if(VANTOREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(mujoco REQUIRED)
  pkg_check_modules(URDFDOM REQUIRED IMPORTED_TARGET urdfdom)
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
