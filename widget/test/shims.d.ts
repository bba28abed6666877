declare module "css.escape" {
    const escape: (text: string) => string;
    export default escape;
}
