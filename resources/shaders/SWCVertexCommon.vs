#version 330 core
// Vertex stage of the skeleton lists (spheres and tapered cylinders): view-space position
// and radius for the impostors, and the model-space position and radius against which the
// clip planes are tested.
in vec3 a_pos;
in float a_weight;
in vec4 a_color;

uniform mat4 u_WV;

out vec3 v_viewPos;
out vec3 v_modelPos;
out float v_size;
out float v_modelSize;
out vec4 v_color;

vec3 SRGBToLinear(vec3 c)
{
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}

void main()
{
    vec4 viewPos = u_WV * vec4(a_pos, 1.0);
    v_viewPos = viewPos.xyz;
    v_modelPos = a_pos;
    v_size = a_weight * length(u_WV[0].xyz);
    v_modelSize = a_weight;
    vec4 c = a_color / 255.0;
    v_color = vec4(SRGBToLinear(c.rgb), c.a);
    gl_Position = viewPos;
}
