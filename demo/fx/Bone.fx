// Skinning on the graphics device: every vertex follows two bones of the palette, blended by
// its weight, and is lit by one directional light.

float4 vLightDir = {0.0f, -0.7071f, 0.7071f, 0.3f};  // xyz: the way the light travels; w: ambient
float4x4 matWorld[60];   // the skinning palette, one matrix per bone
bool bLight = true;
float fTime = 0.0f;      // advances with every drawn part
float4x4 mViewProj;      // world x view x projection
float uv_offset_u = 0.0f;
float uv_offset_v = 0.0f;

sampler Stage0 : register(s0);   // the part's texture

struct VS_INPUT
{
  float4 position : POSITION;
  float weight    : BLENDWEIGHT;   // of the first bone; the second gets the rest
  float4 bones    : BLENDINDICES;  // the first two are used
  float3 normal   : NORMAL;
  float4 diffuse  : COLOR0;
  float2 uv       : TEXCOORD0;
};

struct VS_OUTPUT
{
  float4 position : POSITION;
  float4 diffuse  : COLOR0;
  float2 uv       : TEXCOORD0;
};

VS_OUTPUT BoneVS(VS_INPUT input)
{
  VS_OUTPUT output;
  float4x4 first = matWorld[(int)input.bones.x];
  float4x4 second = matWorld[(int)input.bones.y];
  float rest = 1.0f - input.weight;
  float3 position = mul(input.position, first).xyz * input.weight + mul(input.position, second).xyz * rest;
  float3 normal = mul(input.normal, (float3x3)first) * input.weight + mul(input.normal, (float3x3)second) * rest;
  output.position = mul(float4(position, 1.0f), mViewProj);
  float4 colour = input.diffuse;
  if (bLight)
  {
    float lit = saturate(dot(normalize(normal), -vLightDir.xyz));
    colour.rgb *= saturate(lit + vLightDir.w);
  }
  output.diffuse = colour;
  output.uv = input.uv + float2(uv_offset_u, uv_offset_v);
  return output;
}

float4 BonePS(VS_OUTPUT input) : COLOR0
{
  return tex2D(Stage0, input.uv) * input.diffuse;
}

technique BoneTechnique
{
  pass P0
  {
    VertexShader = compile vs_2_0 BoneVS();
    PixelShader  = compile ps_2_0 BonePS();
  }
}
