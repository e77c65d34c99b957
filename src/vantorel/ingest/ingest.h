#pragma once
// The ingestion package's public names: load_assembly, SUPPORTED_SUFFIXES and
// IngestError. Normalisation, the part filters, name summarising and triage
// come from their own headers (normalize.h, dedupe.h, naming.h, triage.h);
// CAD_SUFFIXES from loader.h.

#include "vantorel/ingest/loader.h"  // IWYU pragma: export

// The module at large (its place in the map, its rules and what it leans on):
//
// The ingestion front door (`vantorel::ingest`): `load_assembly` (`ingest.h`), unit normalisation
// and repair, degenerate and duplicate part filters, part-name summarising (valid unique names
// kept as they are), upload triage; parts are welded, placed and repaired in parallel on the
// shared pool (`util::parallel_for`), one slot per part read in order; the loader's weld and
// watertight answers travel with a part as fingerprint stamps (`weld_stamp`, `watertight_stamp`)
// so repair does not redo them on unchanged arrays; the declared-kinematics readers: the assembly
// contract `load_contract`/`ContractError` (`contract`), the SolidWorks package loader
// `load_sw_package` (`sw_graph`: parts per mesh-bearing link, declared joints, port frames,
// warnings for what it leaves out) over its files (`sw_package_files`: `resolve_urdf_path`, mesh
// references kept inside the package, `load_link_mesh` with the 3D XML millimetre scale, the
// placeholder limits, `SwGraphIngestError`), both reading meshes through `load_single_mesh`
// (`single_mesh`: 3D XML through our reader, the rest through the mesh core, welded); the
// multi-pose joint solver: rigid fits, axis points and the classification of one edge's motion
// (`multipose_motion`), part matching, the registration of every part `register_parts` and
// `solve_multipose` (or `solve_registered` on registered parts) over the contact tree
// (`multipose`), the trajectory solver `solve_trajectory` over several poses
// (`multipose_trajectory`)
//
// `ingest` reaches the STEP/IGES reader through one function of `loader.cpp` (`load_brep_parts`).
