#version 330 core
// Billboards: each point becomes a quad facing the viewer, upright in view space, with the
// size as its height and the width following the shape of the texture's sub-rectangle (x,
// y, width, height in texels; all zero: the whole texture).
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

in vec3 v_viewPos[];
in float v_size[];
in vec4 v_color[];

uniform mat4 u_P;
uniform sampler2D u_texture;
uniform vec4 u_textureTransform;

out vec2 g_uv;
out vec4 g_color;
out vec3 g_normal;

void main()
{
    vec2 shape = u_textureTransform.z > 0.0 && u_textureTransform.w > 0.0 ? u_textureTransform.zw
                                                                          : vec2(textureSize(u_texture, 0));
    float aspect = shape.y > 0.0 ? shape.x / shape.y : 1.0;
    vec2 halfSize = 0.5 * v_size[0] * vec2(aspect, 1.0);
    // Counter-clockwise. Billboards show label textures, rendered into a frame buffer: their
    // first row (v = 0) is the text's bottom, so it goes to the bottom of the quad.
    const vec2 corners[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i)
    {
        vec3 p = v_viewPos[0] + vec3(corners[i] * halfSize, 0.0);
        g_uv = vec2(0.5 + 0.5 * corners[i].x, 0.5 + 0.5 * corners[i].y);
        g_color = v_color[0];
        g_normal = vec3(0.0, 0.0, 1.0);
        gl_Position = u_P * vec4(p, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
