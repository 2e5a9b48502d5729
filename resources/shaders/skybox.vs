#version 330 core
// The sky cube around the viewer, drawn at the far plane. The scene is z-up; cube maps are
// y-up, so the scene's up (+z) looks at the cube's +Y face and its forward (+y) at -Z.
layout(location = 0) in vec3 a_pos;

uniform mat4 u_VP;

out vec3 v_direction;

void main()
{
    v_direction = vec3(a_pos.x, a_pos.z, -a_pos.y);
    gl_Position = (u_VP * vec4(a_pos, 1.0)).xyww;
}
