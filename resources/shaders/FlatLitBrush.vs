#version 330 core
// Vertex stage of the freehand brush: each stroke vertex (world position, width, world
// normal, sRGB colour bytes 0 to 255) is handed on to the geometry stage, which builds the
// ribbon from each vertex and its neighbours.
in vec3 a_pos;
in float a_weight;
in vec3 a_normal;
in vec4 a_color;

out vec3 v_pos;
out float v_width;
out vec3 v_normal;
out vec4 v_color;
flat out int v_index;

vec3 SRGBToLinear(vec3 c)
{
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}

void main()
{
    v_pos = a_pos;
    v_width = a_weight;
    v_normal = a_normal;
    vec4 c = a_color / 255.0;
    v_color = vec4(SRGBToLinear(c.rgb), c.a);
    v_index = gl_VertexID;
    gl_Position = vec4(a_pos, 1.0);
}
