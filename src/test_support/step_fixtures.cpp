/*
 * Turns a FixtureScene into an XCAF document and writes it out as STEP or IGES, with ready-made
 * scenes for tests. The small factories only fill in plain SolidSpec and Fixture values; no kernel
 * geometry exists until a write function runs DocumentBuilder over the scene. The builder walks
 * from the roots down, calls make_shape for a part's geometry and gives each definition one label
 * that its instances refer to. The writers then take the kernel lock, because units and modes are
 * process-wide kernel settings, and throw if the transfer or the write fails.
 */
#include "test_support/step_fixtures.h"

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <IGESCAFControl_Writer.hxx>
#include <IGESControl_Controller.hxx>
#include <Interface_Static.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Controller.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopLoc_Location.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_MaterialTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax2.hxx>
#include <gp_Trsf.hxx>

#include <map>
#include <numbers>
#include <stdexcept>

#include "vantorel/ingest/step/kernel_detail.h"

namespace vantorel::test_support {
namespace {

using Node = std::variant<std::shared_ptr<const FixturePart>, std::shared_ptr<const FixtureAssembly>>;

gp_Pnt point(const Eigen::Vector3d& p) { return gp_Pnt(p.x(), p.y(), p.z()); }

// Builds the primitive, then subtracts its cuts. It calls itself for each cut, so a cut may have
// cuts of its own, and cuts share the body's coordinates instead of being relative to its
// `origin`.
TopoDS_Shape make_shape(const SolidSpec& spec) {
  TopoDS_Shape shape;
  switch (spec.kind) {
    case SolidSpec::Kind::Box:
      shape = BRepPrimAPI_MakeBox(point(spec.origin), spec.size.x(), spec.size.y(), spec.size.z()).Shape();
      break;
    case SolidSpec::Kind::Cylinder: {
      // gp_Dir normalises, so `axis` may have any length except zero.
      const gp_Ax2 frame(point(spec.origin), gp_Dir(spec.axis.x(), spec.axis.y(), spec.axis.z()));
      shape = BRepPrimAPI_MakeCylinder(frame, spec.size.x(), spec.size.y()).Shape();
      break;
    }
    case SolidSpec::Kind::Sphere:
      shape = BRepPrimAPI_MakeSphere(point(spec.origin), spec.size.x()).Shape();
      break;
    case SolidSpec::Kind::Segment:
      // `size` is an offset here, undoing the subtraction in segment(). The two ends must differ,
      // or the kernel has no edge to return.
      shape = BRepBuilderAPI_MakeEdge(point(spec.origin), point(spec.origin + spec.size)).Shape();
      break;
    case SolidSpec::Kind::BrepFile: {
      BRep_Builder builder;
      if (!BRepTools::Read(shape, spec.file.string().c_str(), builder)) {
        throw std::runtime_error("could not read " + spec.file.string());
      }
      break;
    }
  }
  // Each pass cuts the result of the pass before; with no cuts the primitive is returned
  // unchanged.
  for (const SolidSpec& cut : spec.cuts) shape = BRepAlgoAPI_Cut(shape, make_shape(cut)).Shape();
  return shape;
}

// The rotation has to be set first, as SetRotation overwrites the whole transform, translation
// included. For the raised arm of coloured_robot, the point (0,0,130) turns +90 degrees about x to
// (0,-130,0), then moves by (0,0,20) to (0,-130,20). A zero angle leaves the axis unread.
TopLoc_Location location(const Placement& placement) {
  gp_Trsf trsf;
  if (placement.angle_rad != 0.0) {
    const Eigen::Vector3d& a = placement.axis;
    trsf.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(a.x(), a.y(), a.z())), placement.angle_rad);
  }
  const Eigen::Vector3d& t = placement.translation;
  trsf.SetTranslationPart(gp_Vec(t.x(), t.y(), t.z()));
  return TopLoc_Location(trsf);
}

// The sRGB tag makes the kernel convert the components to its linear storage; as plain RGB they
// would be taken as linear already.
Quantity_Color colour(const models::Rgba& rgba) { return Quantity_Color(rgba[0], rgba[1], rgba[2], Quantity_TOC_sRGB); }

// Fills an XCAF document with the scene, one label per definition.
class DocumentBuilder {
 public:
  // The three tools are views onto this one document's label tree, so what they record ends up in
  // `document_`.
  DocumentBuilder() : document_(new TDocStd_Document(TCollection_ExtendedString("XmlXCAF"))) {
    shapes_ = XCAFDoc_DocumentTool::ShapeTool(document_->Main());
    colors_ = XCAFDoc_DocumentTool::ColorTool(document_->Main());
    materials_ = XCAFDoc_DocumentTool::MaterialTool(document_->Main());
  }

  Handle(TDocStd_Document) build(const FixtureScene& scene) {
    for (const Node& root : scene.roots) label_for(root);
    // Assembly shapes are recomputed from their components, so this has to follow the last
    // AddComponent.
    shapes_->UpdateAssemblies();
    return document_;
  }

 private:
  // Looks a definition up by its address, so a part used many times is built once and its
  // instances share a label. Two equal parts held by different pointers get separate labels. The
  // label is stored only after the definition's own components are done.
  TDF_Label label_for(const Node& node) {
    const void* key = std::visit([](const auto& p) { return static_cast<const void*>(p.get()); }, node);
    if (const auto it = labels_.find(key); it != labels_.end()) return it->second;
    const TDF_Label label = std::holds_alternative<std::shared_ptr<const FixturePart>>(node)
                                ? part_label(*std::get<std::shared_ptr<const FixturePart>>(node))
                                : assembly_label(*std::get<std::shared_ptr<const FixtureAssembly>>(node));
    labels_.emplace(key, label);
    return label;
  }

  TDF_Label part_label(const FixturePart& part) {
    // `false` keeps a compound as a single part. BRepAlgoAPI_Cut returns a compound, which would
    // otherwise be split up as an assembly.
    const TDF_Label label = shapes_->AddShape(make_shape(part.solid), false);
    if (!part.name.empty()) TDataStd_Name::Set(label, part.name.c_str());
    if (part.color) colors_->SetColor(label, colour(*part.color), XCAFDoc_ColorSurf);
    if (part.density) {
      materials_->SetMaterial(label, new TCollection_HAsciiString("material"), new TCollection_HAsciiString(""),
                              *part.density, new TCollection_HAsciiString("density"),
                              new TCollection_HAsciiString("POSITIVE_RATIO_MEASURE"));
    }
    return label;
  }

  // Starts from an empty shape label and attaches one located reference per component. label_for
  // runs before AddComponent, so the definition a component refers to already exists.
  TDF_Label assembly_label(const FixtureAssembly& assembly) {
    const TDF_Label label = shapes_->NewShape();
    if (!assembly.name.empty()) TDataStd_Name::Set(label, assembly.name.c_str());
    for (const FixtureInstance& instance : assembly.components) {
      const TDF_Label component =
          shapes_->AddComponent(label, label_for(instance.of), location(instance.placement));
      // Colour and name go on the component label, not on the definition: in coloured_robot the
      // green marks the first use of the arm and leaves the second untouched.
      if (instance.color) colors_->SetColor(component, colour(*instance.color), XCAFDoc_ColorSurf);
      if (!instance.name.empty()) TDataStd_Name::Set(component, instance.name.c_str());
    }
    return label;
  }

  Handle(TDocStd_Document) document_;
  Handle(XCAFDoc_ShapeTool) shapes_;
  Handle(XCAFDoc_ColorTool) colors_;
  Handle(XCAFDoc_MaterialTool) materials_;
  // Keys are plain addresses that own nothing, so the scene must outlive the builder's use of
  // them.
  std::map<const void*, TDF_Label> labels_;
};

template <typename T>
std::shared_ptr<const T> shared(T value) {
  return std::make_shared<const T>(std::move(value));
}

}  // namespace

SolidSpec box(const Eigen::Vector3d& size, const Eigen::Vector3d& corner) {
  return SolidSpec{SolidSpec::Kind::Box, size, corner};
}

SolidSpec cylinder(double radius, double height, const Eigen::Vector3d& base, const Eigen::Vector3d& axis) {
  return SolidSpec{SolidSpec::Kind::Cylinder, Eigen::Vector3d(radius, height, 0.0), base, axis};
}

SolidSpec sphere(double radius, const Eigen::Vector3d& center) {
  return SolidSpec{SolidSpec::Kind::Sphere, Eigen::Vector3d(radius, 0.0, 0.0), center};
}

// Stored as start and offset: from (1,0,0) to (4,0,0) gives origin (1,0,0) and size (3,0,0).
SolidSpec segment(const Eigen::Vector3d& from, const Eigen::Vector3d& to) {
  return SolidSpec{SolidSpec::Kind::Segment, to - from, from};
}

// The file is not opened here; an unreadable one makes make_shape throw when the scene is written.
SolidSpec brep_file(const std::filesystem::path& file) {
  SolidSpec spec;
  spec.kind = SolidSpec::Kind::BrepFile;
  spec.file = file;
  return spec;
}

void write_step(const FixtureScene& scene, const std::filesystem::path& path) {
  const Handle(TDocStd_Document) document = DocumentBuilder().build(scene);
  auto lock = ingest::step::detail::lock_kernel();
  // Init registers the STEP parameters, so it must come before the unit is set by name.
  STEPCAFControl_Controller::Init();
  Interface_Static::SetCVal("write.step.unit", scene.length_unit.c_str());
  STEPCAFControl_Writer writer;
  // Densities reach the file through the material mode.
  writer.SetMaterialMode(true);
  if (!writer.Transfer(document, STEPControl_AsIs) || writer.Write(path.string().c_str()) != IFSelect_RetDone) {
    throw std::runtime_error("could not write " + path.string());
  }
}

void write_iges(const FixtureScene& scene, const std::filesystem::path& path, bool solids) {
  const Handle(TDocStd_Document) document = DocumentBuilder().build(scene);
  auto lock = ingest::step::detail::lock_kernel();
  IGESControl_Controller::Init();
  Interface_Static::SetIVal("write.iges.brep.mode", solids ? 1 : 0);
  Interface_Static::SetCVal("write.iges.unit", scene.length_unit.c_str());
  // The IGES writer reads the unit and the B-Rep mode when it is constructed, so both are set
  // above it.
  IGESCAFControl_Writer writer;
  if (!writer.Transfer(document) || !writer.Write(path.string().c_str())) {
    throw std::runtime_error("could not write " + path.string());
  }
}

// Replaces any cuts `s` already had; it does not append to them.
SolidSpec with_cuts(SolidSpec s, std::vector<SolidSpec> cuts) {
  s.cuts = std::move(cuts);
  return s;
}

std::shared_ptr<const FixturePart> fixture_part(const std::string& name, SolidSpec solid) {
  return std::make_shared<const FixturePart>(FixturePart{name, std::move(solid)});
}

// The same pointer given twice makes two instances of one definition, both at the identity
// placement.
FixtureScene scene_of(const std::string& name, std::vector<std::shared_ptr<const FixturePart>> parts) {
  FixtureAssembly assembly{name, {}};
  for (auto& p : parts) assembly.components.push_back({std::move(p)});
  return FixtureScene{{std::make_shared<const FixtureAssembly>(std::move(assembly))}};
}

// `link` and `arm` are each used twice through one pointer, so the document holds six definitions
// while the walk meets 1 + 2 * 3 = 7 leaves.
FixtureScene coloured_robot() {
  const auto base = shared(FixturePart{"base", box({100, 80, 20}), kRed, 7.85});
  const auto link = shared(FixturePart{"link", cylinder(10, 60), kBlue});
  const auto tip = shared(FixturePart{"tip", sphere(8)});
  const auto wrist = shared(FixtureAssembly{"wrist", {{tip}}});
  const auto arm = shared(FixtureAssembly{"arm", {{link}, {link, {{0, 0, 60}}}, {wrist, {{0, 0, 130}}}}});
  const Placement raised{{0, 0, 20}, Eigen::Vector3d::UnitX(), std::numbers::pi / 2.0};
  const auto robot = shared(FixtureAssembly{"robot", {{base}, {arm, raised, kGreen}, {arm, {{50, 0, 20}}}}});
  return FixtureScene{{robot}};
}

// The bore cutter runs from z -10 to 40 through a box spanning 0 to 30, so it passes both faces
// and leaves no skin. The default clearance gives a shaft of radius 9.5; the clearance must stay
// below 10.
FixtureScene shaft_in_bore(double clearance_mm) {
  SolidSpec housing = box({60, 60, 30});
  housing.cuts.push_back(cylinder(10, 50, {30, 30, -10}));
  const auto housing_part = shared(FixturePart{"housing", housing});
  const auto shaft = shared(FixturePart{"shaft", cylinder(10 - clearance_mm, 50, {30, 30, -10})});
  return FixtureScene{{shared(FixtureAssembly{"bearing_block", {{housing_part}, {shaft}}})}};
}

// The pin spans z -5 to 25 and sticks out 5 on each side of the block; its surface coincides with
// the hole's.
FixtureScene pressed_pin() {
  SolidSpec block = box({40, 40, 20});
  block.cuts.push_back(cylinder(3, 40, {20, 20, -10}));
  const auto block_part = shared(FixturePart{"block", block});
  const auto pin = shared(FixturePart{"pin", cylinder(3, 30, {20, 20, -5})});
  return FixtureScene{{shared(FixtureAssembly{"pinned", {{block_part}, {pin}}})}};
}

// The cut removes y 10 to 30 above z 5. The slider fills y 10 to 30 from z 5 to 15, touching both
// walls and the floor with no gap.
FixtureScene slider_in_channel() {
  SolidSpec channel = box({200, 40, 30});
  channel.cuts.push_back(box({200, 20, 25}, {0, 10, 5}));
  const auto channel_part = shared(FixturePart{"channel", channel});
  const auto slider = shared(FixturePart{"slider", box({40, 20, 10}, {80, 10, 5})});
  return FixtureScene{{shared(FixtureAssembly{"rail", {{channel_part}, {slider}}})}};
}

}  // namespace vantorel::test_support
