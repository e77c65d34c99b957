#pragma once
// The export validation package's public names, in the order other stages
// know them: SimJointResult and SimReport (sim_report.h), simulate_available
// and simulate_urdf (simulate.h), RepairAction and RepairReport
// (sim_report.h) with repair_with_sim (repair.h), FormatCheck,
// RoundTripReport, verify_exports and verify_result (roundtrip.h).

#include "vantorel/validate/repair.h"
#include "vantorel/validate/roundtrip.h"
#include "vantorel/validate/sim_report.h"
#include "vantorel/validate/simulate.h"
