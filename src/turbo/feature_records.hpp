#pragma once
// The records a fast-reader load hands back for the features its mask asks for: what a sheet's
// tables, hyperlinks, comments, charts, pictures, pivot tables, layout, page settings,
// validations and conditional formats look like, and the workbook's style table and VBA project.
//
// They live in the namespaces of the readers that fill them; each reader includes its records
// header rather than declaring its record again. All are plain owned values: nothing here
// points into a package's bytes.
#include "turbo/meta/records.hpp"
#include "turbo/structural/records.hpp"
#include "turbo/styles/records.hpp"
