#version 430
// The tablet's whiteboard: one 4 x 4 group per 4 x 4 texels of the RGBA8 image on unit 0.
// Painting colours every texel whose centre lies within u_radius of the segment
// u_lineSegmentPoint1 - u_lineSegmentPoint2 (texel coordinates) with u_color (0 to 255);
// clearing (u_clear != 0) paints every texel opaque white.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 1) in;
layout(binding = 0, rgba8) uniform image2D u_whiteboard;

uniform ivec2 u_lineSegmentPoint1;
uniform ivec2 u_lineSegmentPoint2;
uniform float u_radius;
uniform ivec4 u_color;
uniform int u_clear;

void main()
{
    ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(texel, imageSize(u_whiteboard))))
        return;
    if (u_clear != 0)
    {
        imageStore(u_whiteboard, texel, vec4(1.0));
        return;
    }
    vec2 a = vec2(u_lineSegmentPoint1);
    vec2 b = vec2(u_lineSegmentPoint2);
    vec2 p = vec2(texel);
    vec2 ab = b - a;
    float lengthSquared = dot(ab, ab);
    float t = lengthSquared > 0.0 ? clamp(dot(p - a, ab) / lengthSquared, 0.0, 1.0) : 0.0;
    if (distance(p, a + t * ab) <= u_radius)
        imageStore(u_whiteboard, texel, vec4(u_color) / 255.0);
}
