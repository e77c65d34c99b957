// The STEP assembly walk: reads a STEP file into an XCAF document and visits
// its assembly tree depth-first, composing instance placements from the top
// down, to give one named, placed, coloured leaf per part instance.

#include <IFSelect_ReturnStatus.hxx>
#include <Interface_InterfaceModel.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPConstruct_ExternRefs.hxx>
#include <STEPControl_Reader.hxx>
#include <StepBasic_Product.hxx>
#include <StepBasic_ProductDefinition.hxx>
#include <StepBasic_ProductDefinitionFormation.hxx>
#include <StepRepr_NextAssemblyUsageOccurrence.hxx>
#include <TCollection_HAsciiString.hxx>
#include <Standard_Failure.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TDF_Label.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Shape.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_MaterialTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <exception>
#include <string>
#include <vector>

#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/ingest/step/names.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/sibling_names.h"

namespace vantorel::ingest::step::detail {
namespace {

// "part_<k>", k zero-padded to at least three digits.
std::string fallback_name(int k) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "part_%03d", k);
  return buffer;
}

template <typename Tool>
Handle(Tool) optional_tool(Handle(Tool) (*get)(const TDF_Label&), const TDF_Label& main) {
  try {
    return get(main);
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return Handle(Tool)();
}

// One open assembly of the walk: where its components are placed, the path
// and colour they inherit, and which component comes next.
struct Frame {
  TDF_Label label;
  TopLoc_Location world;
  std::vector<std::string> path;
  std::optional<models::Rgba> color;
  TDF_LabelSequence components;
  int next = 1;
  // The names given to the sub-assemblies it opened so far.
  util::SiblingNames opened = {};
};

class Walk {
 public:
  Walk(XCAFDoc_ColorTool* colors, XCAFDoc_MaterialTool* materials, std::vector<Json>* cycles)
      : colors_(colors), materials_(materials), cycles_(cycles) {
    if (colors_ != nullptr) colored_.emplace(colors_->Label());
  }

  // Walks one free (top-level) label.
  void visit_free(const TDF_Label& label) {
    if (XCAFDoc_ShapeTool::IsAssembly(label)) {
      walk_assembly(label, TopLoc_Location(), {}, std::nullopt);
      return;
    }
    const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
    NamedShape leaf;
    leaf.name = clean_name(label_name(label), fallback_name(counter_++));
    leaf.shape = std::make_shared<const TopoDS_Shape>(shape);
    leaf.color = color_rgba(colors_, &label, &shape, colored_ptr());
    leaf.density = density_kg_m3(materials_, &label);
    leaves_.push_back(std::move(leaf));
  }

  std::vector<NamedShape> take_leaves() { return std::move(leaves_); }


 private:
  // `siblings`: the names the parent assembly gave the sub-assemblies it
  // opened before this one. A second instance of one sub-assembly (two legs,
  // two segments of a snake) is told apart from the first ("leg #2", never a
  // name a sibling already has): equal paths would make one assembly of both
  // and lose the joint between two that touch.
  Frame open(const TDF_Label& label, const TopLoc_Location& world, std::vector<std::string> path,
             std::optional<models::Rgba> color, util::SiblingNames* siblings = nullptr) {
    Frame frame{label, world, std::move(path), color, {}, 1};
    const std::optional<std::string> name = label_name(label);
    if (name && !name->empty()) frame.path.push_back(siblings != nullptr ? siblings->claim(*name) : *name);
    XCAFDoc_ShapeTool::GetComponents(label, frame.components);
    return frame;
  }

  // A definition already open above this instance would make the walk loop
  // forever on a cyclic file; such an instance is skipped.
  bool is_open(const std::vector<Frame>& stack, const TDF_Label& label) const {
    for (const Frame& frame : stack) {
      if (frame.label == label) return true;
    }
    return false;
  }

  // Depth-first over the components, with an explicit stack so that a deeply
  // nested file cannot exhaust the thread's stack.
  void walk_assembly(const TDF_Label& root, const TopLoc_Location& world, std::vector<std::string> path,
                     std::optional<models::Rgba> color) {
    std::vector<Frame> stack;
    stack.push_back(open(root, world, std::move(path), color));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next > top.components.Length()) {
        stack.pop_back();
        continue;
      }
      const TDF_Label comp = top.components.Value(top.next++);
      const TopLoc_Location child_world = top.world.Multiplied(XCAFDoc_ShapeTool::GetShape(comp).Location());
      TDF_Label ref;
      if (!XCAFDoc_ShapeTool::GetReferredShape(comp, ref)) continue;
      std::optional<models::Rgba> instance_color = color_rgba(colors_, &comp, nullptr);
      if (!instance_color) instance_color = top.color;
      if (XCAFDoc_ShapeTool::IsAssembly(ref)) {
        if (is_open(stack, ref)) {
          report_cycle(comp, ref);
          continue;
        }
        Frame child = open(ref, child_world, top.path, instance_color, &top.opened);
        stack.push_back(std::move(child));
        continue;
      }
      add_instance_leaf(comp, ref, child_world, top.path, instance_color);
    }
  }

  void report_cycle(const TDF_Label& comp, const TDF_Label& ref) {
    if (cycles_ == nullptr) return;
    std::optional<std::string> raw = label_name(ref);
    if (!raw || raw->empty()) raw = label_name(comp);
    cycles_->push_back(Json{{"name", clean_name(raw, "assembly")},
                            {"reason", "assembly contains itself; the repeated instance and its parts are skipped"},
                            {"cause", "cycle"}});
  }

  void add_instance_leaf(const TDF_Label& comp, const TDF_Label& ref, const TopLoc_Location& world,
                         const std::vector<std::string>& path, const std::optional<models::Rgba>& instance_color) {
    std::optional<std::string> raw = label_name(ref);
    if (!raw || raw->empty()) raw = label_name(comp);
    const TopoDS_Shape definition = XCAFDoc_ShapeTool::GetShape(ref);
    NamedShape leaf;
    leaf.name = clean_name(raw, fallback_name(counter_++));
    leaf.shape = std::make_shared<const TopoDS_Shape>(definition.Located(world));
    leaf.density = density_kg_m3(materials_, &ref);
    if (!leaf.density) leaf.density = density_kg_m3(materials_, &comp);
    leaf.asm_path = path;
    leaf.color = color_rgba(colors_, &ref, &definition, colored_ptr());
    if (!leaf.color) leaf.color = instance_color;
    leaves_.push_back(std::move(leaf));
  }

  const ColoredShapes* colored_ptr() const { return colored_ ? &*colored_ : nullptr; }

  XCAFDoc_ColorTool* colors_;
  std::optional<ColoredShapes> colored_;
  XCAFDoc_MaterialTool* materials_;
  std::vector<Json>* cycles_;
  std::vector<NamedShape> leaves_;
  int counter_ = 0;
};

std::string product_name(const Handle(StepBasic_ProductDefinition) & definition) {
  if (definition.IsNull() || definition->Formation().IsNull() || definition->Formation()->OfProduct().IsNull() ||
      definition->Formation()->OfProduct()->Name().IsNull()) {
    return {};
  }
  return definition->Formation()->OfProduct()->Name()->ToCString();
}

// Assembly usages that close a cycle, and the product definitions no chain
// of usages from a top-level product reaches. The kernel transfers only from
// the top-level products and drops a usage that leads back into its own
// assembly, so both vanish from the document without a word; they are
// reported here instead.
void report_usage_cycles(const Handle(Interface_InterfaceModel) & model, std::vector<Json>& out) {
  if (model.IsNull()) return;
  using Node = const Standard_Transient*;
  std::map<Node, Handle(StepBasic_ProductDefinition)> definitions;
  std::vector<Node> order;  // file order
  std::map<Node, std::vector<Node>> uses;
  std::map<Node, int> used_by;
  for (int i = 1; i <= model->NbEntities(); ++i) {
    const Handle(Standard_Transient) entity = model->Value(i);
    if (const auto definition = Handle(StepBasic_ProductDefinition)::DownCast(entity); !definition.IsNull()) {
      definitions.emplace(definition.get(), definition);
      order.push_back(definition.get());
    } else if (const auto usage = Handle(StepRepr_NextAssemblyUsageOccurrence)::DownCast(entity); !usage.IsNull()) {
      const Node parent = usage->RelatingProductDefinition().get();
      const Node child = usage->RelatedProductDefinition().get();
      if (parent == nullptr || child == nullptr) continue;
      uses[parent].push_back(child);
      ++used_by[child];
    }
  }
  auto name_of = [&](Node node) {
    const auto it = definitions.find(node);
    return clean_name(it == definitions.end() ? std::string() : product_name(it->second), "part");
  };
  // Depth-first from the top-level products, without recursion: a usage of
  // a definition still open on the path closes a cycle.
  enum class Mark { kNew, kOpen, kDone };
  std::map<Node, Mark> marks;
  auto walk_from = [&](Node root) {
    std::vector<std::pair<Node, std::size_t>> path{{root, 0}};
    marks[root] = Mark::kOpen;
    while (!path.empty()) {
      auto& [node, next] = path.back();
      const std::vector<Node>& children = uses[node];
      if (next == children.size()) {
        marks[node] = Mark::kDone;
        path.pop_back();
        continue;
      }
      const Node child = children[next++];
      const Mark mark = marks[child];
      if (mark == Mark::kOpen) {
        out.push_back(Json{{"name", name_of(child)},
                           {"reason", "assembly '" + name_of(node) + "' uses '" + name_of(child) +
                                          "', which contains it (a cycle); that use is left out"},
                           {"cause", "cycle"}});
      } else if (mark == Mark::kNew) {
        marks[child] = Mark::kOpen;
        path.emplace_back(child, 0);
      }
    }
  };
  for (const Node node : order) {
    if (used_by.count(node) == 0) walk_from(node);
  }
  for (const Node node : order) {
    if (marks[node] != Mark::kNew) continue;
    out.push_back(Json{{"name", name_of(node)},
                       {"reason", "its assemblies use each other in a cycle, so no top-level product reaches it; "
                                  "left out"},
                       {"cause", "cycle"}});
  }
}

// The assembly reader opens every file the assembly refers to, wherever it
// lies. Only regular files named by a plain relative path that stays inside
// the assembly's folder (symbolic links included) may be read.
void check_referenced_files(const STEPCAFControl_Reader& reader, const std::filesystem::path& path) {
  STEPConstruct_ExternRefs references(reader.Reader().WS());
  references.LoadExternRefs();
  const std::filesystem::path folder = path.parent_path();
  const std::string folder_real = util::real_path(folder).value_or("");
  for (int i = 1; i <= references.NbExternRefs(); ++i) {
    const char* name = references.FileName(i);
    if (name == nullptr || *name == '\0') continue;
    bool inside = false;
    try {
      const std::filesystem::path file = util::contained_path(folder, name);
      const std::string real = util::real_path(file).value_or("");
      inside = !folder_real.empty() && real.starts_with(folder_real + "/");
    } catch (const std::invalid_argument&) {
    }
    if (!inside) {
      throw std::runtime_error("'" + util::path_name(path) + "' refers to the file '" + name +
                               "', which is not inside its folder");
    }
  }
}

}  // namespace

std::vector<NamedShape> read_xcaf(const std::filesystem::path& path, std::vector<Json>* cycles) {
  Handle(TDocStd_Document) document = new TDocStd_Document(TCollection_ExtendedString("XmlXCAF"));
  {
    auto lock = lock_kernel();
    STEPCAFControl_Reader reader;
    reader.SetMatMode(true);
    if (reader.ReadFile(path.string().c_str()) != IFSelect_RetDone) return {};
    check_referenced_files(reader, path);
    if (cycles != nullptr) report_usage_cycles(reader.Reader().Model(), *cycles);
    reader.Transfer(document);
  }
  const TDF_Label main = document->Main();
  const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(main);
  Handle(XCAFDoc_MaterialTool) materials = optional_tool<XCAFDoc_MaterialTool>(&XCAFDoc_DocumentTool::MaterialTool, main);
  Handle(XCAFDoc_ColorTool) colors = optional_tool<XCAFDoc_ColorTool>(&XCAFDoc_DocumentTool::ColorTool, main);

  TDF_LabelSequence free_labels;
  shapes->GetFreeShapes(free_labels);
  Walk walk(colors.get(), materials.get(), cycles);
  for (int i = 1; i <= free_labels.Length(); ++i) walk.visit_free(free_labels.Value(i));
  return walk.take_leaves();
}

}  // namespace vantorel::ingest::step::detail
