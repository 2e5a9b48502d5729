#version 330 core
// Glyph coverage from the atlas: outline in R, fill in G (equal for glyphs without an
// outline). The fill takes the text colour, the outline around it is black.
uniform sampler2D u_texture;

in vec2 v_uv;
in vec4 v_color;

out vec4 fragColor;

void main()
{
    vec2 coverage = texture(u_texture, v_uv).rg;
    float outline = coverage.r;
    float fill = coverage.g;
    float alpha = max(outline, fill);
    vec3 colour = alpha > 0.0 ? v_color.rgb * (fill / alpha) : vec3(0.0);
    fragColor = vec4(colour, v_color.a * alpha);
}
