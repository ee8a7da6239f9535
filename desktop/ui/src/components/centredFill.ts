// The style of a layer that covers its positioned parent and centres what it holds: a picture's placeholder, the
// canvas's hint, a card's empty cover.

export const centredFill = {
  position: 'absolute',
  inset: 0,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
} as const;
