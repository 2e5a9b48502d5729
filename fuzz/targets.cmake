# The fuzz targets, read by the top-level CMakeLists.txt before the engine's folders:
#
#   lv_add_fuzz_target(<name> <entry function> INSTRUMENT <sources below src/> DEPS <components>)
#
# Each has an entry in fuzz/<name>.cpp, always built (lv_fuzz_<name>, with the engine's compiler)
# and replayed by the fuzz_replay test. Its libFuzzer program, fuzz_<name>, is built with
# LUMIVOX_FUZZ (every target) and otherwise, in a tree with tests and a clang that links
# libFuzzer programs, for LUMIVOX_FUZZ_CHECK_TARGET alone, which the suite builds and runs
# briefly so that a change of the build cannot break the programs unseen. clang compiles the
# program's entry, the sources named after INSTRUMENT (the reader itself, so coverage and the
# sanitizers see it) and the shared ones below, instrumented; the rest links from the tree's
# ordinary libraries. An instrumented source stands in for the library's own object of that
# source, so the source stays a unit of its own in its component rather than joining a unity
# batch: a batch would bring its copy of the same functions into the program beside it
# (LUMIVOX_FUZZ_UNITS_OF_THEIR_OWN, which cmake/LumivoxHelpers.cmake reads).

# What every libFuzzer program compiles with clang: the engine's serialisation and in-memory
# files, through which the binary forms are read (fuzz/fuzzsupport.cpp joins them there).
set(LUMIVOX_FUZZ_SHARED_INSTRUMENT
  sbframework/sbserialise.cpp
  sbframework/sbfilesystem/memoryfile.cpp
  sbframework/sbfilesystem/filehandle.cpp)
# The target whose program the suite builds and runs without LUMIVOX_FUZZ: a small reader with
# a fast corpus.
set(LUMIVOX_FUZZ_CHECK_TARGET datagram)

set_property(GLOBAL PROPERTY LUMIVOX_FUZZ_TARGETS "")
function(lv_add_fuzz_target name entry)
  cmake_parse_arguments(ARG "" "" "INSTRUMENT;DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY LUMIVOX_FUZZ_TARGETS ${name})
  set_property(GLOBAL PROPERTY LUMIVOX_FUZZ_ENTRY_${name} ${entry})
  set_property(GLOBAL PROPERTY LUMIVOX_FUZZ_INSTRUMENT_${name} ${ARG_INSTRUMENT})
  set_property(GLOBAL PROPERTY LUMIVOX_FUZZ_DEPS_${name} ${ARG_DEPS})
endfunction()

lv_add_fuzz_target(swc FuzzSwc INSTRUMENT foundation/swcmanager/swcgraph.cpp foundation/swcmanager/skeletontext.cpp
                   DEPS lv_swcmanager)
lv_add_fuzz_target(hoc FuzzHoc INSTRUMENT foundation/swcmanager/hocfiles.cpp foundation/swcmanager/skeletontext.cpp
                   DEPS lv_swcmanager)
lv_add_fuzz_target(skeleton FuzzSkeleton INSTRUMENT foundation/swcmanager/swcmanagerfiles.cpp
                   foundation/swcmanager/skeletontext.cpp DEPS lv_swcmanager)
lv_add_fuzz_target(narration FuzzNarration INSTRUMENT narration/narrationfile.cpp DEPS lv_narration)
lv_add_fuzz_target(presentation FuzzPresentation INSTRUMENT presentations/presentationfile.cpp
                   DEPS lv_presentations)
lv_add_fuzz_target(csvtable FuzzCsvTable INSTRUMENT foundation/multivariatedata/mvdloader.cpp DEPS lv_projectfileio)
lv_add_fuzz_target(obj FuzzObj INSTRUMENT foundation/meshset/objfilereader.cpp DEPS lv_meshset)
lv_add_fuzz_target(pdb FuzzPdb INSTRUMENT foundation/molecules/pdbreader.cpp DEPS lv_molecules)
lv_add_fuzz_target(mmcif FuzzMmcif INSTRUMENT foundation/molecules/mmcifreader.cpp foundation/molecules/cifparser.cpp
                   DEPS lv_molecules)
lv_add_fuzz_target(datagram FuzzDatagram INSTRUMENT network/datagram.cpp DEPS lv_network)
lv_add_fuzz_target(tcpmessage FuzzTcpMessage INSTRUMENT network/tcpmessage.cpp DEPS lv_network)
lv_add_fuzz_target(bdelta FuzzBinaryDelta INSTRUMENT multiplayer/bdelta.cpp DEPS lv_multiplayer)
lv_add_fuzz_target(card FuzzCard INSTRUMENT datalibraries/cardrecord.cpp DEPS lv_datalibraries)
lv_add_fuzz_target(zip FuzzZip INSTRUMENT sbframework/sbfilesystem/zipreader.cpp sbframework/sbfilesystem/ziprecords.cpp
                   DEPS lv_sbfilesystem)
lv_add_fuzz_target(dvidblock FuzzDvidBlock INSTRUMENT libs/libdvid-cpp/compressedblock.cpp
                   libs/libdvid-cpp/dvidlabelcodec.cpp DEPS lv_libdvid)
lv_add_fuzz_target(worldstate FuzzWorldState INSTRUMENT statesync/worldstate.cpp DEPS lv_statesync)
lv_add_fuzz_target(stateitems FuzzStateItems INSTRUMENT statesync/stateprocessorregister.cpp statesync/stateprocessors.cpp
                   statesync/worldstate.cpp DEPS lv_statesync)
lv_add_fuzz_target(tfpreset FuzzTransferFunctionPresets INSTRUMENT menustates/transferfunctionmenustate.cpp
                   DEPS lv_menustates)
lv_add_fuzz_target(configxml FuzzConfigXml INSTRUMENT configsettings/variableconfigurations.cpp
                   DEPS lv_configsettings)
lv_add_fuzz_target(tiff FuzzTiff INSTRUMENT foundation/voxels/tiffreader.cpp foundation/voxels/tifflayouts.cpp
                   DEPS lv_voxels)
lv_add_fuzz_target(dicom FuzzDicom INSTRUMENT foundation/voxels/dicomreader.cpp foundation/voxels/dicomseriesplan.cpp
                   foundation/voxels/dicommosaic.cpp foundation/voxels/j2khelper/j2khelper.cpp DEPS lv_voxels)
lv_add_fuzz_target(imageseries FuzzImageSeries INSTRUMENT foundation/voxels/pngreader.cpp foundation/voxels/jpegreader.cpp
                   foundation/voxels/imageseriesplane.cpp DEPS lv_voxels)
lv_add_fuzz_target(cardjson FuzzCardJson INSTRUMENT datalibraries/cardrecord.cpp DEPS lv_datalibraries)
lv_add_fuzz_target(countingpoints FuzzCountingPoints INSTRUMENT foundation/countingpointmanager/countingpointfiles.cpp
                   DEPS lv_countingpointmanager)
lv_add_fuzz_target(measurements FuzzMeasurements INSTRUMENT foundation/measuringtoolmanager/measuringtoolfiles.cpp
                   DEPS lv_measuringtoolmanager)
lv_add_fuzz_target(keyframes FuzzKeyFrames INSTRUMENT keyframes/worldstatetrack.cpp keyframes/cameratrack.cpp
                   keyframes/interpolateworldstate.cpp DEPS lv_keyframes)
lv_add_fuzz_target(ngmesh FuzzNgmesh INSTRUMENT foundation/meshset/meshimporters.cpp DEPS lv_meshset)
lv_add_fuzz_target(lif FuzzLif INSTRUMENT foundation/voxels/lifreader.cpp DEPS lv_voxels)
lv_add_fuzz_target(czi FuzzCzi INSTRUMENT foundation/voxels/czireader.cpp DEPS lv_voxels)
lv_add_fuzz_target(imaris FuzzImaris INSTRUMENT foundation/voxels/hdf5reader.cpp DEPS lv_voxels)
lv_add_fuzz_target(mouselight FuzzMouselight INSTRUMENT projectfileio/projectio.cpp projectfileio/projectimplmouselight.cpp
                   foundation/voxels/rasterfile.cpp DEPS lv_projectfileio)
lv_add_fuzz_target(blocks FuzzBlocks INSTRUMENT projectfileio/blocksfile.cpp projectfileio/blockindex.cpp
                   projectfileio/projectimplstandard.cpp DEPS lv_projectfileio)
lv_add_fuzz_target(maskoctree FuzzMaskOctree INSTRUMENT projectfileio/maskoctreereader.cpp projectfileio/blocksfile.cpp
                   projectfileio/blockindex.cpp DEPS lv_projectfileio)
lv_add_fuzz_target(ipcrequest FuzzIpcRequest INSTRUMENT ipc/nnglistener.cpp ipc/ipccommand.cpp ipc/ipccommands.cpp
                   DEPS lv_ipc)
lv_add_fuzz_target(webjson FuzzWebJson INSTRUMENT publishing/publishingservice.cpp versionchecker/versionchecker.cpp
                   online/urlresponse.cpp libs/libdvid-cpp/dvidnodeservice.cpp
                   DEPS lv_publishing lv_versionchecker lv_libdvid lv_online)
lv_add_fuzz_target(fbx FuzzFbx INSTRUMENT foundation/meshset/meshimporters.cpp foundation/fbxreader/fbxdocument.cpp
                   foundation/fbxreader/fbxgeometry.cpp foundation/fbxreader/fbxscene.cpp DEPS lv_meshset lv_fbxreader)
lv_add_fuzz_target(glb FuzzGlb INSTRUMENT foundation/meshset/meshimporters.cpp DEPS lv_meshset)
lv_add_fuzz_target(stepanswer FuzzStepAnswer INSTRUMENT foundation/meshset/stepanswer.cpp DEPS lv_meshset)
lv_add_fuzz_target(panelxml FuzzPanelXml INSTRUMENT sbframework/sbgui/guiloader.cpp DEPS lv_sbgui lv_sbgl)

# clang alone is not enough: libFuzzer and the sanitizers' run-times come apart from it
# (Debian's libclang-rt-dev), so the clang++ found links a program; once it has, it is not
# checked again.
function(_lv_check_clang_libfuzzer)
  find_program(LUMIVOX_CLANGXX NAMES clang++ clang++-14)
  if(NOT LUMIVOX_CLANGXX OR (LUMIVOX_CLANG_LIBFUZZER AND LUMIVOX_CLANG_LIBFUZZER_CHECKED STREQUAL LUMIVOX_CLANGXX))
    return()
  endif()
  set(folder ${CMAKE_BINARY_DIR}/CMakeFiles/libfuzzer-check)
  file(WRITE ${folder}/check.cpp
       "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(COMMAND ${LUMIVOX_CLANGXX} -fsanitize=fuzzer,address,undefined check.cpp -o check
                  WORKING_DIRECTORY ${folder} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(LUMIVOX_CLANG_LIBFUZZER ON CACHE INTERNAL "clang++ links libFuzzer programs")
  else()
    set(LUMIVOX_CLANG_LIBFUZZER OFF CACHE INTERNAL "clang++ links libFuzzer programs")
  endif()
  set(LUMIVOX_CLANG_LIBFUZZER_CHECKED ${LUMIVOX_CLANGXX} CACHE INTERNAL "the clang++ checked for libFuzzer")
endfunction()
_lv_check_clang_libfuzzer()

# The programs this tree builds (LUMIVOX_FUZZ_PROGRAMS), compiled by LUMIVOX_CLANGXX, or why
# the suite's check builds none (LUMIVOX_FUZZ_CHECK_SKIPPED).
set(LUMIVOX_FUZZ_PROGRAMS "")
set(LUMIVOX_FUZZ_CHECK_SKIPPED "")
if(LUMIVOX_FUZZ)
  if(LUMIVOX_SANITIZE OR LUMIVOX_TSAN)
    message(FATAL_ERROR "LUMIVOX_FUZZ brings clang's sanitizers; configure it without LUMIVOX_SANITIZE or LUMIVOX_TSAN")
  endif()
  if(NOT LUMIVOX_CLANGXX OR NOT LUMIVOX_CLANG_LIBFUZZER)
    message(FATAL_ERROR "LUMIVOX_FUZZ needs a clang++ that links libFuzzer programs (Debian's clang and libclang-rt-dev)")
  endif()
  get_property(LUMIVOX_FUZZ_PROGRAMS GLOBAL PROPERTY LUMIVOX_FUZZ_TARGETS)
elseif(NOT LUMIVOX_TESTS)
  # No suite, no check.
elseif(LUMIVOX_SANITIZE OR LUMIVOX_TSAN)
  set(LUMIVOX_FUZZ_CHECK_SKIPPED "a libFuzzer program brings clang's sanitizers, which a sanitized tree's libraries cannot take")
elseif(NOT LUMIVOX_CLANGXX)
  set(LUMIVOX_FUZZ_CHECK_SKIPPED "no clang++ (scripts/install-deps.sh installs Debian's clang and libclang-rt-dev)")
elseif(NOT LUMIVOX_CLANG_LIBFUZZER)
  set(LUMIVOX_FUZZ_CHECK_SKIPPED "${LUMIVOX_CLANGXX} links no libFuzzer program (scripts/install-deps.sh installs Debian's libclang-rt-dev)")
else()
  set(LUMIVOX_FUZZ_PROGRAMS ${LUMIVOX_FUZZ_CHECK_TARGET})
endif()

# The engine sources the programs compile with clang, by absolute path.
function(_lv_fuzz_units_of_their_own)
  set(units "")
  if(LUMIVOX_FUZZ_PROGRAMS)
    set(units ${LUMIVOX_FUZZ_SHARED_INSTRUMENT})
    foreach(name IN LISTS LUMIVOX_FUZZ_PROGRAMS)
      get_property(sources GLOBAL PROPERTY LUMIVOX_FUZZ_INSTRUMENT_${name})
      list(APPEND units ${sources})
    endforeach()
    list(REMOVE_DUPLICATES units)
    list(TRANSFORM units PREPEND ${PROJECT_SOURCE_DIR}/src/)
  endif()
  set_property(GLOBAL PROPERTY LUMIVOX_FUZZ_UNITS_OF_THEIR_OWN ${units})
endfunction()
_lv_fuzz_units_of_their_own()
