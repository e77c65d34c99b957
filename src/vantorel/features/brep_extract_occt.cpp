#include "vantorel/features/brep_extract.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Cylinder.hxx>
#include <gp_Pln.hxx>
#include <gp_Sphere.hxx>

#include "vantorel/features/brep.h"

namespace vantorel::features {
namespace {

models::Vec3 metres(const gp_XYZ& p) { return models::Vec3(p.X() * MM_TO_M, p.Y() * MM_TO_M, p.Z() * MM_TO_M); }
models::Vec3 direction(const gp_Dir& d) { return models::Vec3(d.X(), d.Y(), d.Z()); }

}  // namespace

models::BRepFeatures extract_features_from_solid(const TopoDS_Shape& solid) {
  models::BRepFeatures out;
  for (TopExp_Explorer explorer(solid, TopAbs_FACE); explorer.More(); explorer.Next()) {
    const TopoDS_Face& face = TopoDS::Face(explorer.Current());
    const BRepAdaptor_Surface surface(face);
    const GeomAbs_SurfaceType kind = surface.GetType();
    // Only these three kinds become features: the area integral of any
    // other face (free-form ones cost the most) would be thrown away.
    if (kind != GeomAbs_Cylinder && kind != GeomAbs_Plane && kind != GeomAbs_Sphere) continue;
    GProp_GProps props;
    BRepGProp::SurfaceProperties(face, props);
    const double area = props.Mass() * MM2_TO_M2;
    if (kind == GeomAbs_Cylinder && area >= MIN_CYLINDER_AREA) {
      const gp_Cylinder cylinder = surface.Cylinder();
      const gp_Ax1& axis = cylinder.Axis();
      out.cylinders.push_back(
          {metres(axis.Location().XYZ()), direction(axis.Direction()), cylinder.Radius() * MM_TO_M, area});
    } else if (kind == GeomAbs_Plane && area >= MIN_PLANE_AREA) {
      const gp_Pln plane = surface.Plane();
      out.planes.push_back({metres(props.CentreOfMass().XYZ()), direction(plane.Axis().Direction()), area});
    } else if (kind == GeomAbs_Sphere && area >= MIN_CYLINDER_AREA) {
      const gp_Sphere sphere = surface.Sphere();
      out.spheres.push_back({metres(sphere.Location().XYZ()), sphere.Radius() * MM_TO_M, area});
    }
  }
  return out;
}

}  // namespace vantorel::features
