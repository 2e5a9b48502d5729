#version 330 core
// Vertex stage of the cubes: the cube's centre and edge length in model space and its
// linear colour; the geometry stage builds the faces.
in vec3 a_pos;
in float a_weight;
in vec4 a_color;

out vec3 v_center;
out float v_size;
out vec4 v_color;

vec3 SRGBToLinear(vec3 c)
{
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}

void main()
{
    v_center = a_pos;
    v_size = a_weight;
    vec4 c = a_color / 255.0;
    v_color = vec4(SRGBToLinear(c.rgb), c.a);
    gl_Position = vec4(a_pos, 1.0);
}
