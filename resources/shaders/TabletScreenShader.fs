#version 330 core
// The screen's picture as rendered into its frame buffer, unlit; transparent texels show the
// model behind them dark.
in vec2 v_uv;

uniform sampler2D u_texture;

out vec4 fragColor;

void main()
{
    vec4 screen = texture(u_texture, v_uv);
    fragColor = vec4(screen.rgb * screen.a, 1.0);
}
