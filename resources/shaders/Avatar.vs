#version 330 core
// A room user's figure: glTF vertices moved by four morph targets (position displacements
// weighted by u_t: mouth with the voice, blink, expression), placed by the node's world
// matrix.
in vec3 a_pos;
in vec3 a_normal;
in vec2 a_uv;
in vec3 a_target0;
in vec3 a_target1;
in vec3 a_target2;
in vec3 a_target3;

uniform mat4 u_VP;
uniform mat4 u_W;
uniform vec4 u_t;

out vec3 v_worldPos;
out vec3 v_normal;
out vec2 v_uv;

void main()
{
    vec3 position = a_pos + u_t.x * a_target0 + u_t.y * a_target1 + u_t.z * a_target2 + u_t.w * a_target3;
    vec4 world = u_W * vec4(position, 1.0);
    v_worldPos = world.xyz;
    v_normal = mat3(transpose(inverse(u_W))) * a_normal;
    v_uv = a_uv;
    gl_Position = u_VP * world;
}
