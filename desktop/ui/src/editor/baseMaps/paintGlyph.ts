// A mapping's glyph painted into a guide picture: the canvas glyph's design, flattened for a still image (reach
// only for Dpad and Aiming, a faint disc, keys always as text) and greyed when the mapping's channel is off.

import type { i18n as I18n } from 'i18next';
import { isMappingType, readPoint, type Mapping } from '../../profileModel/document';
import { mappingChannel } from '../../profileModel/mappingChannel';
import { glyphText, ringDash, ringStyle } from '../../phoneScreen/glyphFace';
import { glyphFontSize, glyphGeometry } from '../../phoneScreen/glyphGeometry';
import { lookOf } from '../../phoneScreen/mappingTypes';

export interface PaintStyle {
  /** A colour written as a design token (`var(--name)` or `var(--name, fallback)`) resolved to a colour. */
  colour: (token: string) => string;
  font: string;
  /** The profile's channels; a mapping on another one is painted grey. */
  channels: readonly string[];
  typeName: (mappingType: string) => string;
  i18n?: I18n | null;
}

export const channelOffColour = '#8a8f99';
export const defaultMonoFont = 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';

const tokenPattern = /^var\(\s*(--[\w-]+)\s*(?:,\s*(.+?))?\s*\)$/;

/**
 * A resolver of design tokens through `read` (a property's value, '' when unset), asking once per property: a
 * property without a value gives the fallback written in the token, else the token's text itself.
 */
export function tokenResolver(read: (property: string) => string): (token: string) => string {
  const known = new Map<string, string>();
  return (token) => {
    const match = tokenPattern.exec(token.trim());
    if (!match) return token;
    const [, property, fallback] = match;
    if (!known.has(property)) known.set(property, read(property).trim());
    return known.get(property) || fallback || token;
  };
}

/** The page's own style: its colour tokens and its monospaced font. */
export function pageStyle(
  channels: readonly string[],
  typeName: (t: string) => string,
  i18n?: I18n | null,
): PaintStyle {
  const computed = getComputedStyle(document.documentElement);
  const colour = tokenResolver((property) => computed.getPropertyValue(property));
  return { colour, font: computed.getPropertyValue('--mono').trim() || defaultMonoFont, channels, typeName, i18n };
}

function circle(ctx: CanvasRenderingContext2D, x: number, y: number, r: number) {
  ctx.beginPath();
  ctx.arc(x, y, Math.max(0, r), 0, 2 * Math.PI);
}

function paintReach(
  ctx: CanvasRenderingContext2D,
  mapping: Mapping,
  cx: number,
  cy: number,
  width: number,
  height: number,
) {
  const g = glyphGeometry(mapping, width, height, false);
  const reachDrawn = isMappingType(mapping, 'Dpad') || isMappingType(mapping, 'Aiming');
  if (reachDrawn && g.reach !== null && g.reach > 0) {
    ctx.save();
    ctx.globalAlpha *= 0.5;
    ctx.setLineDash([4 * g.s, 4 * g.s]);
    ctx.lineWidth = Math.max(1, g.s);
    circle(ctx, cx, cy, g.reach);
    ctx.stroke();
    ctx.restore();
  }
  if (!isMappingType(mapping, 'Dpad')) return;
  ctx.save();
  ctx.globalAlpha *= 0.72;
  ctx.lineWidth = 1.2 * g.s;
  ctx.lineCap = 'round';
  for (const end of g.spokes) {
    ctx.beginPath();
    ctx.moveTo(cx, cy);
    ctx.lineTo(cx + end.x, cy + end.y);
    ctx.stroke();
  }
  ctx.restore();
  if (g.changedReach !== null) {
    ctx.save();
    ctx.strokeStyle = 'rgba(180, 190, 205, 0.85)';
    ctx.setLineDash([4 * g.s, 4 * g.s]);
    ctx.lineWidth = g.s;
    circle(ctx, cx, cy, g.changedReach);
    ctx.stroke();
    ctx.restore();
  }
}

/** Paints one glyph on a surface of `width` × `height` pixels. */
export function paintGlyph(
  ctx: CanvasRenderingContext2D,
  mapping: Mapping,
  width: number,
  height: number,
  style: PaintStyle,
) {
  const look = lookOf(mapping.mappingType);
  const channelOn = style.channels.includes(mappingChannel(mapping));
  const colour = channelOn ? style.colour(look.colour) : channelOffColour;
  const g = glyphGeometry(mapping, width, height, false);
  const position = readPoint(mapping.position);
  const [cx, cy] = [(position.x / 100) * width, (position.y / 100) * height];

  ctx.save();
  if (!channelOn) ctx.globalAlpha = 0.45;
  ctx.strokeStyle = colour;
  ctx.fillStyle = colour;
  paintReach(ctx, mapping, cx, cy, width, height);

  ctx.save();
  ctx.globalAlpha *= 0.14;
  circle(ctx, cx, cy, g.diameter / 2);
  ctx.fill();
  ctx.restore();

  const dash = ringDash(ringStyle(mapping), g.s);
  ctx.save();
  ctx.lineWidth = 1.5 * g.s;
  ctx.setLineDash(dash ?? []);
  ctx.lineCap = dash ? 'round' : 'butt';
  circle(ctx, cx, cy, (g.diameter - 1.5 * g.s) / 2);
  ctx.stroke();
  ctx.restore();

  const text = glyphText(mapping, { fallback: '?', typeName: style.typeName, i18n: style.i18n });
  const size = glyphFontSize(text, g.s, look.big);
  const lines = text.split('\n');
  ctx.save();
  ctx.font = `bold ${size}px ${style.font}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.shadowColor = 'rgba(0, 0, 0, 0.9)';
  ctx.shadowBlur = 3 * g.s;
  lines.forEach((line, i) => ctx.fillText(line, cx, cy + (i - (lines.length - 1) / 2) * size * 1.05));
  ctx.restore();

  const description = typeof mapping.description === 'string' ? mapping.description : '';
  if (description) {
    ctx.save();
    ctx.font = `${9 * g.s}px ${style.font}`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    ctx.fillStyle = channelOn ? 'rgba(255, 255, 255, 0.85)' : channelOffColour;
    ctx.shadowColor = 'rgba(0, 0, 0, 0.9)';
    ctx.shadowBlur = 3 * g.s;
    ctx.fillText(description, cx, cy + g.diameter / 2 + 4 * g.s);
    ctx.restore();
  }
  ctx.restore();
}
