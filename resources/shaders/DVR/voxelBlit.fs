#version 330 core
// The volume target holds premultiplied colour and coverage; the blend state decides how it
// lands on the frame. u_distortion is the grid's distortion, already in the vertex positions.
in vec2 v_targetUV;

uniform sampler2D u_texture;
uniform float u_distortion;

out vec4 fragColor;

void main()
{
    fragColor = texture(u_texture, v_targetUV);
}
