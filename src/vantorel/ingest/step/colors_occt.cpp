// Display colours and material densities from the XCAF document.
//
// Colours sit on a label or directly on a shape, in a surface, generic or
// curve slot; the kernel decodes them into linear RGB, while every consumer
// downstream (URDF, glTF) expects sRGB. Density readings come in whatever
// mass and length units the exporter used, all powers of 1000 apart from
// kg/m^3, so they are scaled into the band of solid materials.

#include "vantorel/ingest/step/colors.h"

#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <Quantity_Color.hxx>
#include <Standard_Failure.hxx>
#include <TDF_ChildIterator.hxx>
#include <TDF_Label.hxx>
#include <TDataStd_TreeNode.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Shape.hxx>
#include <XCAFDoc.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_ColorType.hxx>
#include <XCAFDoc_MaterialTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <array>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/ingest/step/loader.h"

namespace vantorel::ingest::step {

std::optional<double> normalize_density_kg_m3(double reading) {
  if (!std::isfinite(reading) || reading <= 0.0) return std::nullopt;
  if (reading < 1e-9 || reading > 1e12) return std::nullopt;
  double value = reading;
  while (value < DENSITY_MIN_KG_M3) value *= 1000.0;
  while (value > DENSITY_MAX_KG_M3) value /= 1000.0;
  return value;
}

double linear_to_srgb(double linear) { return Quantity_Color::Convert_LinearRGB_To_sRGB(linear); }

namespace detail {
namespace {

// Surface first: it holds the fill colour a viewer shows.
constexpr std::array<XCAFDoc_ColorType, 3> kColorSlots = {XCAFDoc_ColorSurf, XCAFDoc_ColorGen, XCAFDoc_ColorCurv};

template <typename Target>
std::optional<Rgb> probe_slots(XCAFDoc_ColorTool& tool, const Target& target) {
  Quantity_Color color;
  for (XCAFDoc_ColorType slot : kColorSlots) {
    try {
      if (tool.GetColor(target, slot, color)) return Rgb{color.Red(), color.Green(), color.Blue()};
    } catch (const Standard_Failure&) {
      // An unreadable slot is skipped; the next one may still answer.
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// Colour totals in the order the colours were first met, so that equal totals
// go to the earliest coloured sub-shape.
using ColorTotals = std::vector<std::pair<Rgb, double>>;

void add_measure(ColorTotals& totals, const Rgb& color, double measure) {
  for (auto& [known, total] : totals) {
    if (known == color) {
      total += measure;
      return;
    }
  }
  totals.emplace_back(color, measure);
}

std::optional<Rgb> dominant_in_pass(XCAFDoc_ColorTool& tool, const TopoDS_Shape& shape, TopAbs_ShapeEnum type,
                                    const ColoredShapes* colored) {
  ColorTotals totals;
  for (TopExp_Explorer explorer(shape, type); explorer.More(); explorer.Next()) {
    const TopoDS_Shape& sub = explorer.Current();
    if (colored != nullptr && !colored->may_be_colored(sub)) continue;
    const std::optional<Rgb> color = probe_color(tool, sub);
    if (!color) continue;
    try {
      GProp_GProps props;
      if (type == TopAbs_SOLID) {
        BRepGProp::VolumeProperties(sub, props);
      } else {
        BRepGProp::SurfaceProperties(sub, props);
      }
      add_measure(totals, *color, std::abs(props.Mass()));
    } catch (const Standard_Failure&) {
      // A sub-shape that cannot be measured adds nothing.
    } catch (const std::exception&) {
    }
  }
  if (totals.empty()) return std::nullopt;
  const auto* best = &totals.front();
  for (const auto& entry : totals) {
    if (entry.second > best->second) best = &entry;
  }
  return best->first;
}

}  // namespace

std::optional<Rgb> probe_color(XCAFDoc_ColorTool& tool, const TDF_Label& label) { return probe_slots(tool, label); }

std::optional<Rgb> probe_color(XCAFDoc_ColorTool& tool, const TopoDS_Shape& shape) { return probe_slots(tool, shape); }

ColoredShapes::ColoredShapes(const TDF_Label& any_label) {
  // A colour reaches a label through a reference node whose father is the
  // colour; the label's shape (a reference's with its placement) is the one
  // the kernel matched the asked shape against, geometry for geometry.
  for (TDF_ChildIterator labels(any_label.Root(), true); labels.More(); labels.Next()) {
    const TDF_Label& label = labels.Value();
    for (XCAFDoc_ColorType slot : kColorSlots) {
      Handle(TDataStd_TreeNode) node;
      if (!label.FindAttribute(XCAFDoc::ColorRefGUID(slot), node) || !node->HasFather()) continue;
      TopoDS_Shape shape;
      if (XCAFDoc_ShapeTool::GetShape(label, shape) && !shape.IsNull()) geometry_.insert(shape.TShape().get());
      break;
    }
  }
}

bool ColoredShapes::may_be_colored(const TopoDS_Shape& shape) const {
  return !shape.IsNull() && geometry_.contains(shape.TShape().get());
}

std::optional<Rgb> dominant_subshape_color(XCAFDoc_ColorTool& tool, const TopoDS_Shape& shape,
                                           const ColoredShapes* colored) {
  if (auto by_volume = dominant_in_pass(tool, shape, TopAbs_SOLID, colored)) return by_volume;
  return dominant_in_pass(tool, shape, TopAbs_FACE, colored);
}

std::optional<models::Rgba> color_rgba(XCAFDoc_ColorTool* tool, const TDF_Label* label, const TopoDS_Shape* shape,
                                       const ColoredShapes* colored) {
  if (tool == nullptr) return std::nullopt;
  std::optional<Rgb> raw;
  if (label != nullptr) raw = probe_color(*tool, *label);
  if (!raw && shape != nullptr) raw = probe_color(*tool, *shape);
  if (!raw && shape != nullptr) raw = dominant_subshape_color(*tool, *shape, colored);
  if (!raw) return std::nullopt;
  return models::Rgba{linear_to_srgb((*raw)[0]), linear_to_srgb((*raw)[1]), linear_to_srgb((*raw)[2]), 1.0};
}

std::optional<double> density_kg_m3(XCAFDoc_MaterialTool* tool, const TDF_Label* label) {
  if (tool == nullptr || label == nullptr) return std::nullopt;
  double reading = 0.0;
  try {
    reading = XCAFDoc_MaterialTool::GetDensityForShape(*label);
  } catch (const Standard_Failure&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return normalize_density_kg_m3(reading);
}

}  // namespace detail
}  // namespace vantorel::ingest::step
