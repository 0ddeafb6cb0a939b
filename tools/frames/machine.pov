// The machine of the animation: an in-line slider-crank seen in stereo.
//
// One render is one eye's view of one frame.  Two values come from the
// command line (see regenerate):
//   Frame  1..18  phase of the cycle; the crank stands at (Frame-1)*20 degrees
//   Side   -1, +1 the left or the right eye (the arm's "eye" is a part)
//
// Machine coordinates: x runs along the long axis towards the near end
// (block and plates), y lies in the crank plane, z is the shaft's axis with
// the viewer on its negative side.  One unit is the crank radius.

#version 3.7;

#ifndef (Frame) #declare Frame = 1; #end
#ifndef (Side)  #declare Side = -1; #end

global_settings {
    assumed_gamma 1.0
    max_trace_level 6
}

// ---------------------------------------------------------------------------
// Motion

#declare Frames    = 18;                        // phases in one cycle
#declare Turn      = (Frame - 1) * 360 / Frames; // crank angle of this frame, degrees

// ---------------------------------------------------------------------------
// Measures of the machine

#declare Crank      = 1.00;   // crank radius: half the travel of disc, rods and block
#declare BarLength  = 2.80;   // yellow bar between the centres of its two rings

#declare ShaftR     = 0.13;   // the green shaft
#declare ShaftBack  = 0.85;   // how far the shaft runs behind the crank plane
#declare HubR       = 0.34;   // short green cylinder on the shaft's near end
#declare HubLength  = 0.34;   // ... and its length along the shaft
#declare ArmZ       = -0.74;  // plane of the arm, clear in front of the rods
#declare ArmT       = 0.14;   // thickness of the arm
#declare ArmWidth   = 0.36;   // width of the arm
#declare EyeR       = 0.25;   // outer radius of the arm's eye
#declare CrankPinR  = 0.10;   // pin through the eye that carries the bar
#declare FanR       = 0.95;   // reach of the fan-shaped plates
#declare FanSpread  = 110;    // opening of each fan, degrees, centred opposite the eye
#declare FanZ       = 0.20;   // the two fans sit this far either side of the crank plane
#declare FanT       = 0.07;   // thickness of a fan

#declare BarT       = 0.10;   // thickness of the yellow bar
#declare BarWidth   = 0.17;   // width of the yellow bar
#declare RingR      = 0.21;   // outer radius of the yellow rings at the bar's ends
#declare Gap        = 0.03;   // running clearance between neighbouring parts
#declare BarZ       = ArmZ - ArmT/2 - Gap - BarT/2; // plane of the bar, in front of the arm

#declare RodOffset  = 0.55;   // rods run this far from the long axis in y and in z
#declare RodR       = 0.055;  // radius of a rod
#declare BlockLength = 1.00;  // block along the long axis
#declare BlockHalf  = 0.78;   // half the block's height (y) and depth (z)
#declare CornerPin  = 0.16;   // rod ends standing out of the block's near face
#declare BluePinR   = 0.10;   // the dark-blue pin the bar's ring turns on
#declare BluePinEnd = BarZ - BarT/2 - 0.10; // near end of the blue pin, past the ring

#declare DiscR      = 1.00;   // the disc, sliding in the half-cylinder
#declare DiscT      = 0.22;   // thickness of the disc
#declare GrooveR    = 0.022;  // the two grooves round the disc's rim
#declare CollarR    = 2.2*RodR; // collars that fix the rods to disc and block
#declare CollarT    = 0.07;   // ... and their length along the rod
#declare Clearance  = 0.16;   // disc to swept crank at the near end of travel
#declare CrankReach = max(Crank + EyeR, FanR); // radius swept by the turning parts
#declare DiscNearest = -(CrankReach + Clearance) - DiscT/2; // disc centre, near end of travel
#declare RodLength  = BarLength + Crank - DiscNearest; // disc centre to block centre

#declare TroughR    = DiscR + 0.03; // inner radius of the orange half-cylinder
#declare TroughT    = 0.07;   // wall of the half-cylinder
#declare TroughLip  = 0.12;   // half-cylinder runs on past the disc at both ends of travel
#declare TroughFar  = DiscNearest - 2*Crank - DiscT/2 - TroughLip; // far end of the half-cylinder
#declare TroughNear = DiscNearest + DiscT/2 + TroughLip;           // near end of the half-cylinder
#declare TroughOpen = 20;     // the open side turns this far towards the viewer, degrees

#declare PlateT     = 0.07;   // thickness of the orange side plates
#declare PlateY     = BlockHalf + Gap + PlateT/2; // plates' mid-planes either side of the block
#declare PlateDepth = BlockHalf + 0.15; // plates reach this far in z either side
#declare PlateLip   = 0.05;   // plates run on past the block at both ends of travel
#declare PlateFar   = BarLength - Crank - BlockLength/2 - PlateLip; // far end of the plates
#declare PlateNear  = BarLength + Crank + BlockLength/2 + PlateLip; // near end of the plates

// ---------------------------------------------------------------------------
// Kinematics: the eye turns with the shaft, the bar keeps its length, and the
// block slides on the long axis; frame 1 has the eye towards the far end, so
// disc, rods and block start at the far end of their travel.

#declare EyeAngle   = 180 + Turn;   // where the eye stands in the crank plane, degrees
#declare EyeAt      = <Crank*cos(radians(EyeAngle)), Crank*sin(radians(EyeAngle)), 0>;
#declare BlockX     = EyeAt.x + sqrt(BarLength*BarLength - EyeAt.y*EyeAt.y);
#declare BlockAt    = <BlockX, 0, 0>;
#declare DiscX      = BlockX - RodLength;

// ---------------------------------------------------------------------------
// Surfaces

#declare Shiny = finish { ambient 0.10 diffuse 0.75 specular 0.35 roughness 0.015 }
#declare Matt  = finish { ambient 0.10 diffuse 0.80 specular 0.10 roughness 0.05 }

#declare LightGrey = texture { pigment { srgb <0.80, 0.80, 0.82> } finish { Shiny } }
#declare Green     = texture { pigment { srgb <0.15, 0.72, 0.22> } finish { Shiny } }
#declare Yellow    = texture { pigment { srgb <1.00, 0.86, 0.05> } finish { Shiny } }
#declare DarkBlue  = texture { pigment { srgb <0.10, 0.16, 0.62> } finish { Shiny } }
#declare Speckle   = 0.025;   // size of the flecks on the orange surfaces, about two pixels
#declare Orange = texture {
    pigment {
        bozo
        colour_map {
            [0.00 srgb <0.40, 0.14, 0.00>]
            [0.30 srgb <0.50, 0.18, 0.01>]
            [0.35 srgb <0.96, 0.48, 0.05>]
            [0.66 srgb <1.00, 0.56, 0.10>]
            [0.72 srgb <1.00, 0.80, 0.45>]
            [1.00 srgb <1.00, 0.84, 0.52>]
        }
        scale Speckle
    }
    finish { Matt }
}

// ---------------------------------------------------------------------------
// Parts

// Green parts, drawn with the eye towards the far end and turned by Turn.
#declare Fan = intersection {
    cylinder { <0, 0, -FanT/2>, <0, 0, FanT/2>, FanR }
    plane { y, 0 rotate z*( FanSpread/2) }
    plane { -y, 0 rotate z*(-FanSpread/2) }
}
#declare Arm = union {
    box { <-Crank, -ArmWidth/2, -ArmT/2>, <0, ArmWidth/2, ArmT/2> }
    difference {
        cylinder { <-Crank, 0, -ArmT/2>, <-Crank, 0, ArmT/2>, EyeR }
        cylinder { <-Crank, 0, -ArmT>, <-Crank, 0, ArmT>, CrankPinR + Gap }
    }
    cylinder { <-Crank, 0, ArmT/2>, <-Crank, 0, BarZ - ArmZ - BarT/2 - Gap>, CrankPinR }
    translate z*ArmZ
}
#declare Turning = union {
    cylinder { <0, 0, ShaftBack>, <0, 0, ArmZ>, ShaftR }
    cylinder { <0, 0, ArmZ + ArmT/2 + HubLength>, <0, 0, ArmZ - ArmT/2>, HubR }
    object { Fan translate z*FanZ }
    object { Fan translate -z*FanZ }
    object { Arm }
    texture { Green }
    rotate z*Turn
}

// Yellow bar from the eye to the block, lying in its own plane.
#declare Ring = difference {
    cylinder { <0, 0, -BarT/2>, <0, 0, BarT/2>, RingR }
    cylinder { <0, 0, -BarT>, <0, 0, BarT>, CrankPinR + Gap/2 }
}
#declare Bar = union {
    object { Ring }
    object { Ring translate x*BarLength }
    box { <RingR*0.8, -BarWidth/2, -BarT/2>, <BarLength - RingR*0.8, BarWidth/2, BarT/2> }
    texture { Yellow }
    rotate z*degrees(atan2(-EyeAt.y, BlockX - EyeAt.x))
    translate EyeAt + z*BarZ
}

// Block with its rod ends and the blue pin.
#declare Block = union {
    box { <-BlockLength/2, -BlockHalf, -BlockHalf>, <BlockLength/2, BlockHalf, BlockHalf> texture { LightGrey } }
    cylinder { <0, 0, -BlockHalf + 0.01>, <0, 0, BluePinEnd>, BluePinR texture { DarkBlue } }
    translate BlockAt
}

// Disc and the four rods that tie it to the block.
#declare Disc = difference {
    cylinder { <-DiscT/2, 0, 0>, <DiscT/2, 0, 0>, DiscR }
    torus { DiscR, GrooveR rotate z*90 translate -x*DiscT/4 }
    torus { DiscR, GrooveR rotate z*90 translate  x*DiscT/4 }
}
#declare Rod = union {
    cylinder { <DiscT/2 - 0.01, 0, 0>, <RodLength + BlockLength/2 + CornerPin, 0, 0>, RodR }
    cylinder { <DiscT/2 - 0.01, 0, 0>, <DiscT/2 + CollarT, 0, 0>, CollarR }
    cylinder { <RodLength - BlockLength/2 - CollarT, 0, 0>, <RodLength - BlockLength/2 + 0.01, 0, 0>, CollarR }
}
#declare Slider = union {
    object { Disc }
    #for (I, 0, 3)
        object { Rod translate <0, RodOffset, RodOffset> rotate x*(90*I) }
    #end
    texture { LightGrey }
    translate x*DiscX
}

// Fixed orange parts: the open half-cylinder round the disc and the plates
// either side of the block.
#declare Trough = difference {
    cylinder { <TroughFar, 0, 0>, <TroughNear, 0, 0>, TroughR + TroughT }
    cylinder { <TroughFar - 1, 0, 0>, <TroughNear + 1, 0, 0>, TroughR }
    plane { z, 0 }
    rotate x*(-TroughOpen)
    texture { Orange }
}
#declare Plate = box { <PlateFar, -PlateT/2, -PlateDepth>, <PlateNear, PlateT/2, PlateDepth> }
#declare Plates = union {
    object { Plate translate  y*PlateY }
    object { Plate translate -y*PlateY }
    texture { Orange }
}

union {
    object { Turning }
    object { Bar }
    object { Block }
    object { Slider }
    object { Trough }
    object { Plates }
}

// ---------------------------------------------------------------------------
// The two eyes

#declare Round      = 50;     // the view lies this far round from the long axis, degrees
#declare Above      = 10;     // ... and this far above the plane of long axis and shaft
#declare Tilt       = 63;     // picture turned so the long axis runs steeply down to the right
#declare Distance   = 20;     // from the midpoint between the eyes to the aim point
#declare Aim        = <0.5*(TroughFar + PlateNear), 0, 0>; // middle of the machine's length
#declare ViewWidth  = 450;    // pixels of one eye's picture
#declare ViewHeight = 600;
#declare Fill       = 570;    // rows the machine spans in the picture
#declare FarDisparity  = 410; // a farthest part stands this many pixels further right in the right half
#declare NearDisparity = 505; // ... and a nearest part this many
#declare BandLeft   = 367;    // last column the left half's view may reach ...
#declare BandRight  = 480;    // ... and first one for the right half's, so JPEG's
                              // 16-pixel blocks leave the band between them black
#declare Margin     = 3;      // pixels kept clear of those limits for anti-aliased edges

#declare Back  = <cos(radians(Above))*cos(radians(Round)), sin(radians(Above)), -cos(radians(Above))*sin(radians(Round))>;
#declare Ahead = -Back;
#declare Up0   = vnormalize(y - Ahead*vdot(y, Ahead));
#declare Right = vaxis_rotate(vcross(Up0, Ahead), Ahead, Tilt);
#declare Up    = vaxis_rotate(Up0, Ahead, Tilt);
#declare Middle = Aim + Back*Distance;

// Points that bound the machine over its whole cycle, for fitting the views
// into the picture.
#declare Hull = array[600];
#declare HullCount = 0;
#macro Bound(P)
    #declare Hull[HullCount] = P;
    #declare HullCount = HullCount + 1;
#end
#macro BoundArc(Centre, Radius, Axis, From, To) // arc round Axis (x or z), degrees
    #for (A, From, To, 10)
        #if (Axis.x != 0)
            Bound(Centre + vrotate(y*Radius, x*A))
        #else
            Bound(Centre + vrotate(x*Radius, z*A))
        #end
    #end
#end
#for (End, 0, 1)
    #local Along = (End ? TroughNear : TroughFar);
    #for (A, 0, 180, 10)
        Bound(vrotate(<Along, (TroughR + TroughT)*cos(radians(A)), (TroughR + TroughT)*sin(radians(A))>, -x*TroughOpen))
    #end
    #local Along = (End ? PlateNear : PlateFar);
    #for (Flank, -1, 1, 2)
        #for (Face, -1, 1, 2)
            #for (Edge, -1, 1, 2)
                Bound(<Along, Flank*PlateY + Face*PlateT/2, Edge*PlateDepth>)
            #end
        #end
    #end
    #local At = BarLength + (2*End - 1)*Crank;  // block centre at either end of travel
    BoundArc(x*(At - RodLength - DiscT/2), DiscR, x, 0, 350)
    BoundArc(x*(At - RodLength + DiscT/2), DiscR, x, 0, 350)
    #for (Flank, -1, 1, 2)
        #for (Face, -1, 1, 2)
            Bound(<At + BlockLength/2 + CornerPin, Flank*RodOffset, Face*RodOffset>)
        #end
    #end
    BoundArc(<At, 0, BluePinEnd>, BluePinR, z, 0, 350)
#end
BoundArc(z*(BarZ - BarT/2), Crank + RingR, z, 0, 350)
BoundArc(z*(FanZ + FanT/2), FanR, z, 0, 350)
BoundArc(z*(-FanZ - FanT/2), FanR, z, 0, 350)
BoundArc(z*ShaftBack, ShaftR, z, 0, 350)

// Depth range and picture height of the hull as seen from between the eyes.
#declare NearDepth = 1e9;  #declare FarDepth = 0;
#declare Top = -1e9;       #declare Bottom = 1e9;
#for (I, 0, HullCount - 1)
    #local P = Hull[I] - Middle;
    #local Depth = vdot(P, Ahead);
    #declare NearDepth = min(NearDepth, Depth);
    #declare FarDepth  = max(FarDepth, Depth);
    #declare Top    = max(Top, vdot(P, Up)/Depth);
    #declare Bottom = min(Bottom, vdot(P, Up)/Depth);
#end
#declare Focal  = Fill/(Top - Bottom);  // focal length in pixels
#declare Lift   = 0.5*(Top + Bottom)*Focal; // centres the machine vertically

// Parallel eyes: a part's disparity is the image-plane shift between the
// eyes plus Focal*EyeGap/depth, so the two targets fix both.
#declare EyeGap = (NearDisparity - FarDisparity)/(Focal*(1/NearDepth - 1/FarDepth));
#declare Spread = ViewWidth + Focal*EyeGap/FarDepth - FarDisparity;

// Each eye's shift is Centring -/+ Spread/2; find the range of Centring that
// keeps both views clear of the band and inside their halves, and take its middle.
#declare Lowest = -1e9; #declare Highest = 1e9;
#for (I, 0, HullCount - 1)
    #local P = Hull[I] - Middle;
    #local Depth = vdot(P, Ahead);
    #local LeftEye  = Focal*(vdot(P, Right) + EyeGap/2)/Depth;  // seen by the left eye, right half
    #local RightEye = Focal*(vdot(P, Right) - EyeGap/2)/Depth;  // seen by the right eye, left half
    #declare Lowest  = max(Lowest, RightEye + Spread/2 + ViewWidth/2 - BandLeft + Margin);
    #declare Lowest  = max(Lowest, LeftEye - Spread/2 + 3*ViewWidth/2 - 2*ViewWidth + Margin);
    #declare Highest = min(Highest, LeftEye - Spread/2 + 3*ViewWidth/2 - BandRight - Margin);
    #declare Highest = min(Highest, RightEye + Spread/2 + ViewWidth/2 - Margin);
#end
#if (Lowest > Highest)
    #error concat("The views are ", str(Lowest - Highest, 0, 1), " pixels too wide to keep the band clear\n")
#end
#declare Centring = 0.5*(Lowest + Highest);
#declare Shift  = Centring - Side*Spread/2;   // this eye's image-plane shift, pixels
#debug concat("eye gap ", str(EyeGap, 0, 3), ", depths ", str(NearDepth, 0, 2), "..", str(FarDepth, 0, 2),
              ", focal ", str(Focal, 0, 1), ", centring room ", str(Lowest, 0, 1), "..", str(Highest, 0, 1), "\n")

// The direction leans off the eye's axis on purpose: that shifts the image
// plane (an off-centre frustum) while both eyes keep parallel axes.  POV-Ray
// warns that the camera vectors are not perpendicular; that is this.
camera {
    perspective
    location Middle + Right*Side*EyeGap/2
    right Right*ViewWidth
    up Up*ViewHeight
    direction Ahead*Focal + Right*Shift + Up*Lift
}

// ---------------------------------------------------------------------------
// Lights: a key light above and to the left of the viewer, and a softer fill
// from the right and below so that faces turned from the key still read.

#declare KeyAt  = Middle + Up*14 - Right*9 + Back*4;
#declare FillAt = Middle - Up*6 + Right*12 - Back*2;
light_source { KeyAt  colour rgb 1.00 }
light_source { FillAt colour rgb 0.45 shadowless }
background { colour rgb 0 }
