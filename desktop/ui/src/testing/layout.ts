// jsdom lays nothing out. In its place: the element with the test id `area` is 1000 × 600 at the origin, and every
// other element sits where its inline style puts it, as large as its inline style says.

export function layOutByInlineStyle(area: string) {
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const px = (v: string) => Number.parseFloat(v) || 0;
    const own =
      this.dataset.testid === area
        ? { left: 0, top: 0, width: 1000, height: 600 }
        : {
            left: px(this.style.left),
            top: px(this.style.top),
            width: px(this.style.width),
            height: px(this.style.height),
          };
    return {
      ...own,
      x: own.left,
      y: own.top,
      right: own.left + own.width,
      bottom: own.top + own.height,
      toJSON: () => own,
    } as DOMRect;
  };
}
