// The structured kinematic-pair reader. It is the seam to a kernel build
// that carries XCAFDoc_KinematicTool: on such a build the block below is
// compiled in and takes effect with no other change.

#include "vantorel/ingest/step/kinematics.h"

#include <exception>

#include "vantorel/util/pytext.h"

#if __has_include(<XCAFDoc_KinematicTool.hxx>)
#define VANTOREL_HAS_KINEMATIC_TOOL 1
#include <IFSelect_ReturnStatus.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_KinematicTool.hxx>

#include "vantorel/ingest/step/kernel_detail.h"
#else
#define VANTOREL_HAS_KINEMATIC_TOOL 0
#endif

namespace vantorel::ingest::step {

namespace detail {

// Keys match anywhere in the lower-cased name, and the first hit in PAIR_KIND's order wins, so
// that order matters if one name can contain two keys. "XCAFKin_Revolute_Pair" becomes a revolute
// mate whose pair type is "xcafkin_revolute_pair".
std::vector<NativeMate> mates_from_mechanism_types(const std::vector<std::optional<std::string>>& type_names) {
  std::vector<NativeMate> mates;
  for (const std::optional<std::string>& raw : type_names) {
    if (!raw) continue;
    const std::string type = util::ascii_lower(*raw);
    for (const auto& [key, kind] : PAIR_KIND) {
      if (type.find(key) != std::string::npos) {
        mates.push_back(NativeMate{kind, std::nullopt, std::nullopt, type});
        break;
      }
    }
  }
  return mates;
}

}  // namespace detail

#if VANTOREL_HAS_KINEMATIC_TOOL

bool kinematics_available() { return true; }

namespace {

// Collects one entry per joint, in the tool's order, and leaves the choice of kind to
// mates_from_mechanism_types.
std::vector<NativeMate> read_pairs(const Handle(XCAFDoc_KinematicTool) & tool) {
  TDF_LabelSequence joints;
  tool->GetJoints(joints);
  std::vector<std::optional<std::string>> types;
  // Kernel sequences count from 1, so Length() itself is a valid index.
  for (int i = 1; i <= joints.Length(); ++i) {
    const TDF_Label label = joints.Value(i);
    try {
      types.emplace_back(tool->GetJointMechanism(label)->DynamicType()->Name());
    } catch (const Standard_Failure&) {
      // Catching inside the loop costs only this joint; an exception reaching scan_step_kinematics
      // would discard the pairs already collected.
      types.emplace_back(std::nullopt);
    } catch (const std::exception&) {
      types.emplace_back(std::nullopt);
    }
  }
  return detail::mates_from_mechanism_types(types);
}

}  // namespace

std::vector<NativeMate> scan_step_kinematics(const std::filesystem::path& path) {
  try {
    Handle(TDocStd_Document) document = new TDocStd_Document(TCollection_ExtendedString("XmlXCAF"));
    {
      // Declared before the reader, so the reader is destroyed while the lock is still held, on
      // the early return as well.
      auto lock = detail::lock_kernel();
      STEPCAFControl_Reader reader;
      if (reader.ReadFile(path.string().c_str()) != IFSelect_RetDone) return {};
      reader.Transfer(document);
    }
    return read_pairs(XCAFDoc_DocumentTool::KinematicTool(document->Main()));
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  // Both empty handlers fall through to here, which turns a kernel or standard exception into an
  // empty result.
  return {};
}

#else

bool kinematics_available() { return false; }

std::vector<NativeMate> scan_step_kinematics(const std::filesystem::path& /*path*/) { return {}; }

#endif

}  // namespace vantorel::ingest::step
