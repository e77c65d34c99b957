#pragma once
// The ingestion package's public names: load_assembly, SUPPORTED_SUFFIXES and
// IngestError. Normalisation, the part filters, name summarising and triage
// come from their own headers (normalize.h, dedupe.h, naming.h, triage.h);
// CAD_SUFFIXES from loader.h.

#include "vantorel/ingest/loader.h"  // IWYU pragma: export
