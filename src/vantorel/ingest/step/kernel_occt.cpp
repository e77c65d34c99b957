// CAD-kernel file access: the kernel check, the flat file readers and the
// split of a shape into solids.

#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Reader.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Solid.hxx>

#include <exception>
#include <memory>
#include <string>

#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/ingest/step/loader.h"
#include "vantorel/ingest/step/paths.h"
#include "vantorel/util/paths.h"

namespace vantorel::ingest::step::detail {
namespace {

std::mutex& kernel_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The kernel reports progress and translation statistics through its default
// messenger, which prints to the console; a library must stay quiet.
void silence_kernel_printers() {
  const Handle(Message_Messenger)& messenger = Message::DefaultMessenger();
  messenger->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
}

std::string status_name(IFSelect_ReturnStatus status) {
  switch (status) {
    case IFSelect_RetVoid: return "IFSelect_RetVoid";
    case IFSelect_RetDone: return "IFSelect_RetDone";
    case IFSelect_RetError: return "IFSelect_RetError";
    case IFSelect_RetFail: return "IFSelect_RetFail";
    case IFSelect_RetStop: return "IFSelect_RetStop";
  }
  return std::to_string(static_cast<int>(status));
}

// Reads and transfers with one of the kernel's flat readers; both share the
// XSControl_Reader interface.
template <typename Reader>
TopoDS_Shape read_with(const std::filesystem::path& path) {
  auto lock = lock_kernel();
  Reader reader;
  const IFSelect_ReturnStatus status = reader.ReadFile(path.string().c_str());
  if (status != IFSelect_RetDone) {
    throw StepIngestError("OCCT failed to read '" + path_name(path) + "' (status " + status_name(status) + ")");
  }
  reader.TransferRoots();
  return reader.OneShape();
}

void ensure_kernel_ready() {
  static std::once_flag silenced;
  std::call_once(silenced, silence_kernel_printers);
}

}  // namespace

std::unique_lock<std::mutex> lock_kernel() {
  ensure_kernel_ready();
  return std::unique_lock<std::mutex>(kernel_mutex());
}

void require_ocp() {
  // The kernel is linked into this build; what can still fail is its first
  // use (the messenger set-up), which is what this check exercises.
  std::string original;
  try {
    ensure_kernel_ready();
    return;
  } catch (const Standard_Failure& failure) {
    original = describe(failure);
  } catch (const std::exception& error) {
    original = error.what();
  }
  throw StepIngestError(
      "STEP/IGES ingestion needs OCCT bindings (`cadquery-ocp`). Install with "
      "`sudo apt-get install libocct-data-exchange-dev libocct-ocaf-dev`, or run the Docker worker. "
      "Original error: " +
      original);
}

TopoDS_Shape read_shape(const std::filesystem::path& path) {
  // Lower-cased as text, not only its ASCII letters: the refusal names the
  // suffix exactly as the reader compared it.
  const std::string suffix = util::lower_suffix(path);
  if (suffix == ".step" || suffix == ".stp") return read_with<STEPControl_Reader>(path);
  if (suffix == ".iges" || suffix == ".igs") return read_with<IGESControl_Reader>(path);
  throw StepIngestError("Unsupported B-Rep suffix '" + suffix + "'");
}

std::vector<TopoDS_Shape> iter_solids(const TopoDS_Shape& shape) {
  std::vector<TopoDS_Shape> solids;
  for (TopExp_Explorer explorer(shape, TopAbs_SOLID); explorer.More(); explorer.Next()) {
    solids.push_back(TopoDS::Solid(explorer.Current()));
  }
  if (solids.empty()) solids.push_back(shape);
  return solids;
}

std::string describe(const Standard_Failure& failure) {
  const char* message = failure.GetMessageString();
  std::string text = failure.DynamicType()->Name();
  if (message != nullptr && *message != '\0') text += std::string(": ") + message;
  return text;
}

}  // namespace vantorel::ingest::step::detail
