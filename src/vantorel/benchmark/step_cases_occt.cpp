// The synthetic pin and slider assemblies, built and written by the CAD
// kernel inside the reader worker.

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Writer.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Ax1.hxx>
#include <gp_Ax2.hxx>
#include <gp_Dir.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/benchmark/step_cases_detail.h"
#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/ingest/step/loader.h"

namespace vantorel::benchmark::detail {
namespace {

namespace fs = std::filesystem;

TopoDS_Shape make_box(double x, double y, double z, double dx, double dy, double dz) {
  return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

// An upright cylinder on the Z axis, its base at height `z0`.
TopoDS_Shape make_upright_cylinder(double z0, double radius, double height) {
  return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, z0), gp_Dir(0, 0, 1)), radius, height).Shape();
}

// The base (slab with its pin) and the lever with its bore.
std::pair<TopoDS_Shape, TopoDS_Shape> pin_solids(double lever_w, double lever_d, double pin_r) {
  const TopoDS_Shape box = make_box(-20, -20, 0, 40, 40, 10);
  const TopoDS_Shape pin = make_upright_cylinder(10, pin_r, 30);
  TopoDS_Shape base = BRepAlgoAPI_Fuse(box, pin).Shape();
  const TopoDS_Shape slab = make_box(-lever_w / 2, -lever_d / 2, 19, lever_w, lever_d, 12);
  const TopoDS_Shape bore = make_upright_cylinder(18, pin_r + 0.2, 14);
  TopoDS_Shape lever = BRepAlgoAPI_Cut(slab, bore).Shape();
  return {std::move(base), std::move(lever)};
}

// The block with its through-slot and the key floating in it.
std::pair<TopoDS_Shape, TopoDS_Shape> slider_solids(double key_w, double key_d) {
  const double slot_w = key_w + 0.4;
  const double slot_d = key_d + 0.4;
  const TopoDS_Shape box = make_box(-20, -20, 0, 40, 40, 20);
  const TopoDS_Shape slot = make_box(-slot_w / 2, -slot_d / 2, -1, slot_w, slot_d, 22);
  TopoDS_Shape base = BRepAlgoAPI_Cut(box, slot).Shape();
  TopoDS_Shape key = make_box(-key_w / 2, -key_d / 2, 6, key_w, key_d, 8);
  return {std::move(base), std::move(key)};
}

// Turns both solids by the row's rotation, writes them as one compound and
// returns the rotated +Z.
Json rotate_and_write(const fs::path& out, const std::vector<int>& rot_axis, double angle_deg,
                      std::pair<TopoDS_Shape, TopoDS_Shape> solids) {
  gp_Trsf trsf;
  trsf.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(rot_axis.at(0), rot_axis.at(1), rot_axis.at(2))),
                   angle_deg * std::numbers::pi / 180.0);
  const TopoDS_Shape base = BRepBuilderAPI_Transform(solids.first, trsf, true).Shape();
  const TopoDS_Shape moving = BRepBuilderAPI_Transform(solids.second, trsf, true).Shape();
  const gp_Dir axis = gp_Dir(0, 0, 1).Transformed(trsf);
  TopoDS_Compound compound;
  BRep_Builder builder;
  builder.MakeCompound(compound);
  builder.Add(compound, base);
  builder.Add(compound, moving);
  // A write that fails must not leave the last run's file behind to be read
  // back and scored as this one. Only a file (or link) is cleared: a
  // directory at the target is an error, never removed.
  if (fs::is_directory(fs::symlink_status(out))) {
    throw std::runtime_error("cannot write '" + out.filename().string() + "': it is a directory");
  }
  fs::remove(out);
  const std::string name = out.filename().string();
  STEPControl_Writer writer;
  if (writer.Transfer(compound, STEPControl_AsIs) != IFSelect_RetDone) {
    throw std::runtime_error("OCCT could not transfer the assembly for '" + name + "'");
  }
  if (writer.Write(out.string().c_str()) != IFSelect_RetDone) {
    throw std::runtime_error("OCCT could not write '" + name + "'");
  }
  return Json::array({axis.X(), axis.Y(), axis.Z()});
}

Json build_and_write(const Json& request) {
  const fs::path out = request.at("path").get<std::string>();
  // The worker's working directory is not the caller's concern; a relative
  // target would land wherever the worker happens to run.
  if (!out.is_absolute()) throw std::invalid_argument("the assembly's path must be absolute");
  const std::string shape = request.at("shape").get<std::string>();
  const auto rot_axis = request.at("rot_axis").get<std::vector<int>>();
  const double angle_deg = request.at("angle_deg").get<double>();
  const auto sizes = request.at("sizes").get<std::vector<double>>();
  ingest::step::detail::require_ocp();
  auto lock = ingest::step::detail::lock_kernel();
  try {
    if (shape == "pin" && sizes.size() == 3) {
      return rotate_and_write(out, rot_axis, angle_deg, pin_solids(sizes[0], sizes[1], sizes[2]));
    }
    if (shape == "slider" && sizes.size() == 2) {
      return rotate_and_write(out, rot_axis, angle_deg, slider_solids(sizes[0], sizes[1]));
    }
    throw std::invalid_argument("unknown assembly '" + shape + "'");
  } catch (const Standard_OutOfMemory&) {
    ::_exit(mesh::WORKER_EXIT_OUT_OF_MEMORY);
  } catch (const Standard_Failure& failure) {
    throw std::runtime_error("OCCT error while building '" + out.filename().string() +
                             "': " + ingest::step::detail::describe(failure));
  }
}

}  // namespace

std::size_t write_assembly_reply(const Json& request, mesh::ReplySink& sink) {
  Json head;
  try {
    head = Json{{"axis", build_and_write(request)}};
  } catch (const std::bad_alloc&) {
    ::_exit(mesh::WORKER_EXIT_OUT_OF_MEMORY);
  } catch (const ingest::step::StepIngestError& error) {
    head = Json{{"error", Json::array({"StepIngestError", error.what()})}};
  } catch (const std::exception& error) {
    head = Json{{"error", Json::array({"runtime_error", error.what()})}};
  }
  mesh::ReplyWriter writer(head, 0, sink);
  return writer.finish();
}

}  // namespace vantorel::benchmark::detail
