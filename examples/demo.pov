// The three generated includes in one scene: the stays rig, a ring of
// windows inside it and light towers scattered around it.
//
//   rigloom                                 -> stays.inc
//   panewheel windows.inc Window_Ring 48 300 -> windows.inc
//   lampscatter 14                          -> lgtpos.inc
#version 3.7;

global_settings { assumed_gamma 1.0 max_trace_level 8 }

#include "colors.inc"
#include "metals.inc"     // T_Brass_5E, used by the balls in stays.inc

// lgtpos.inc places copies of Light_Tower, so it is declared first: a
// mast standing on the ground (y = -80 after the placement) with a lamp.
#declare Light_Tower = union {
  cylinder { <0, 0, 0>, <0, 150, 0>, 3 pigment { rgb <0.25, 0.25, 0.28> } }
  cylinder { <0, 0, 0>, <0, 8, 0>, 10 pigment { rgb <0.2, 0.2, 0.22> } }
  sphere { <0, 158, 0>, 9
    pigment { rgb <1, 0.85, 0.55> }
    finish { emission 1 diffuse 0 }
  }
}

#include "stays.inc"
#include "windows.inc"
#include "lgtpos.inc"

object { Stays
  pigment { rgb <0.75, 0.77, 0.8> }
  finish { specular 0.5 roughness 0.02 metallic 0.6 }
}

object { Window_Ring
  translate <0, 250, 0>
  pigment { rgbf <0.6, 0.8, 1.0, 0.6> }
  finish { specular 0.8 roughness 0.005 reflection 0.1 }
}

object { Light_Towers }

plane { y, -80
  pigment { checker rgb <0.35, 0.33, 0.3>, rgb <0.28, 0.27, 0.25> scale 80 }
  finish { diffuse 0.8 }
}

sky_sphere {
  pigment { gradient y
    color_map { [0 rgb <0.85, 0.9, 1.0>] [0.4 rgb <0.3, 0.45, 0.75>] }
  }
}

camera {
  location <-900, 650, -1500>
  look_at <0, 180, 0>
  angle 52
}

light_source { <-3000, 5000, -2500> rgb <1, 0.97, 0.9> }
light_source { <2500, 1500, -3000> rgb 0.35 shadowless }
